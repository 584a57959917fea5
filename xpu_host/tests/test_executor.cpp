// The executor: barrier semantics, shared local memory, faults and the runtime's range errors.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/queue.hpp>
#include <vector>

#include "work_group_runner.hpp"

namespace {

using sycl::nd_item;
using sycl::nd_range;
using sycl::range;

TEST(Executor, WorkItemZeroSeesWhatTheLastStoredBeforeTheBarrier) {
  constexpr std::size_t groups = 37, local = 128;
  std::vector<std::uint32_t> seen(groups, 0);
  std::uint32_t* out = seen.data();
  sycl::queue q;
  q.submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(groups * local), range<1>(local)), [=](nd_item<1> it) {
      auto* slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(4096));
      const std::size_t lid = it.get_local_id(0);
      if (lid == local - 1) slm[0] = 1000 + static_cast<std::uint32_t>(it.get_group(0));
      sycl::detail::group_barrier();
      if (lid == 0) out[it.get_group(0)] = slm[0];
    });
  });
  for (std::size_t g = 0; g < groups; ++g) EXPECT_EQ(seen[g], 1000 + g) << "group " << g;
}

TEST(Executor, LaterSlmInitKeepsTheArea) {
  std::uint32_t result = 0;
  std::uint32_t* out = &result;
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(4), range<1>(4)), [=](nd_item<1> it) {
      auto* slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(4096));
      slm[it.get_local_id(0)] = static_cast<std::uint32_t>(it.get_local_id(0)) + 1;
      sycl::detail::group_barrier();
      if (it.get_local_id(0) == 3) {
        slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(4096));
        *out = slm[0] + slm[1] + slm[2] + slm[3];
      }
    });
  });
  EXPECT_EQ(result, 10u);
}

// A launch whose work-item `faulty` of group 3 throws, before or after the barrier.
void launch_with_fault(std::size_t faulty, bool after_barrier) {
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(8 * 128), range<1>(128)), [=](nd_item<1> it) {
      const bool fails = it.get_group(0) == 3 && it.get_local_id(0) == faulty;
      if (fails && !after_barrier) throw sycl::kernel_fault("fault before the barrier");
      sycl::detail::group_barrier();
      if (fails) throw sycl::kernel_fault("fault after the barrier");
    });
  });
}

class ExecutorFault : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(ExecutorFault, IsRethrownAndTheNextLaunchRunsNormally) {
  const auto [faulty, after] = GetParam();
  try {
    launch_with_fault(faulty, after);
    FAIL() << "no fault reported";
  } catch (const sycl::kernel_fault& e) {
    EXPECT_EQ(std::string(e.what()),
              after ? "fault after the barrier" : "fault before the barrier");
  }
  std::atomic<int> items{0};
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(4 * 128), range<1>(128)), [&items](nd_item<1>) {
      sycl::detail::group_barrier();
      ++items;
    });
  });
  EXPECT_EQ(items.load(), 4 * 128);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterBarrier, ExecutorFault,
                         ::testing::Combine(::testing::Values(0, 64, 127), ::testing::Bool()));

TEST(Executor, WorkItemsThatSkipTheBarrierAreReportedNotAwaited) {
  EXPECT_THROW(sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(128), range<1>(128)), [](nd_item<1> it) {
      if (it.get_local_id(0) % 2) sycl::detail::group_barrier();
    });
  }),
               sycl::kernel_fault);
}

TEST(Executor, GlobalSizeZeroRunsNothing) {
  int items = 0;
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(0), range<1>(128)), [&items](nd_item<1>) { ++items; });
  });
  EXPECT_EQ(items, 0);
}

TEST(Executor, GlobalSizeNotAMultipleOfLocalSizeIsRefused) {
  try {
    sycl::queue().submit([&](sycl::handler& h) {
      h.parallel_for(nd_range<1>(range<1>(200), range<1>(128)), [](nd_item<1>) {});
    });
    FAIL();
  } catch (const sycl::nd_range_error& e) {
    EXPECT_STREQ(e.what(), "Invalid local size for global size");
  }
}

struct range_case {
  std::size_t global, local, offset;
};

class ExecutorRangeLimit : public ::testing::TestWithParam<range_case> {};

TEST_P(ExecutorRangeLimit, OutsideIntLimitsIsRefusedBeforeRunning) {
  const range_case c = GetParam();
  bool ran = false;
  try {
    sycl::queue().submit([&](sycl::handler& h) {
      h.parallel_for(nd_range<1>(range<1>(c.global), range<1>(c.local), c.offset),
                     [&ran](nd_item<1>) { ran = true; });
    });
    FAIL();
  } catch (const sycl::runtime_error& e) {
    EXPECT_EQ(e.get_cl_code(), -30);
  }
  EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(Limits, ExecutorRangeLimit,
                         ::testing::Values(range_case{std::size_t{1} << 31, 128, 0},
                                           range_case{128, std::size_t{1} << 31, 0},
                                           range_case{128, 128, std::size_t{1} << 31},
                                           range_case{(std::size_t{1} << 31) - 128, 128, 128},
                                           range_case{static_cast<std::size_t>(std::int64_t{-128}),
                                                      128, 0}));

TEST(Handler, SecondActionIsRefused) {
  try {
    sycl::queue().submit([&](sycl::handler& h) {
      h.parallel_for(nd_range<1>(range<1>(128), range<1>(128)), [](nd_item<1>) {});
      h.parallel_for(nd_range<1>(range<1>(128), range<1>(128)), [](nd_item<1>) {});
    });
    FAIL();
  } catch (const sycl::runtime_error& e) {
    EXPECT_EQ(e.get_cl_code(), -59);
  }
}

}  // namespace

// Defined the way the operator defines its kernels: a kernel lambda inside a command-group
// lambda inside a function template at namespace scope.
sycl::event probe_event;

template <typename T>
void qlinear_probe(const T*, const T*, T*, std::uint64_t, std::uint64_t, std::uint64_t) {
  sycl::queue q;
  probe_event = q.submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(128), sycl::range<1>(128)),
                   [=](sycl::nd_item<1>) {});
  });
}

TEST(Handler, KernelNameIsTheMangledLambdaType) {
  qlinear_probe<double>(nullptr, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(probe_event.launch(), nullptr);
  EXPECT_EQ(probe_event.launch()->kernel_name,
            "_ZTSZZ13qlinear_probeIdEvPKT_S2_PS0_mmmENKUlRN4sycl3_V17handlerEE_clES7_EUlNS5_7nd_"
            "itemILi1EEEE_");
  EXPECT_EQ(probe_event.launch()->geometry.get_global_range().size(), 128u);
}

namespace {

// Frames of `frame_bytes`, the lowest byte of each written: a frame larger than a page steps
// over the guard page unless its code probes each page it grows the stack by. Out of line, so
// that each call is one frame.
template <std::size_t frame_bytes>
__attribute__((noinline)) int deep(int depth) {
  volatile char frame[frame_bytes];
  frame[0] = static_cast<char>(depth);
  return depth == 0 ? frame[0] : deep<frame_bytes>(depth - 1) + frame[0];
}

struct overflow_case {
  const char* name;
  int (*recurse)(int depth);
  std::size_t frame_bytes;
};

void PrintTo(const overflow_case& c, std::ostream* os) { *os << c.name; }

// Work-item 1 of a group of 3 recurses to a frame or two past the end of its stack: as a fiber,
// the stack of another work-item of the group lies below its guard. `nested`: in the kernel's
// second launch, which runs as nested calls, on one stack for the group.
void overflow_stack(const overflow_case& c, bool nested) {
  constexpr std::size_t local = 3;
  const std::size_t stack = sycl::detail::work_group_runner::stack_bytes * (nested ? local : 1);
  int depth = nested ? 0 : static_cast<int>(stack / c.frame_bytes + 1);
  const auto launch = [&] {
    sycl::queue().submit([&](sycl::handler& h) {
      h.parallel_for(sycl::nd_range<1>(sycl::range<1>(local), sycl::range<1>(local)),
                     [&](sycl::nd_item<1> it) { c.recurse(it.get_local_id(0) == 1 ? depth : 0); });
    });
  };
  if (nested) {
    launch();
    depth = static_cast<int>(stack / c.frame_bytes + 1);
  }
  launch();
}

// How a child that faults at a guard page ends.
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer catches the fault and reports it.
const auto faulted = ::testing::ExitedWithCode(1);
constexpr const char* fault_report = "AddressSanitizer: (stack-overflow|SEGV)";
#else
const auto faulted = ::testing::KilledBySignal(SIGSEGV);
constexpr const char* fault_report = "";
#endif

class ExecutorDeathTest : public ::testing::TestWithParam<overflow_case> {};

TEST_P(ExecutorDeathTest, StackOverflowFaultsInsteadOfCorrupting) {
  for (const bool nested : {false, true}) {
    EXPECT_EXIT(overflow_stack(GetParam(), nested), faulted, fault_report)
        << (nested ? "nested" : "fibers");
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ExecutorDeathTest,
                         ::testing::Values(overflow_case{"OfAPage", deep<4096>, 4096},
                                           overflow_case{"Of96KiB", deep<96 * 1024>, 96 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
