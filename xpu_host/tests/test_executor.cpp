// The executor: barrier semantics, shared local memory, faults and the runtime's range errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/queue.hpp>
#include <vector>

namespace {

using sycl::nd_item;
using sycl::nd_range;
using sycl::range;

// Submits small kernels to a queue and checks what they leave in host memory, or which exception
// the launch raises. Kernels capture raw pointers to host variables, and the tests read those
// straight after submit without a wait, so they rely on the launch being finished by then. Inside
// a group, work-items share the area returned by group_slm_init and order their accesses with
// group_barrier. The last test reads the launch recorded in an event.
TEST(Executor, WorkItemZeroSeesWhatTheLastStoredBeforeTheBarrier) {
  constexpr std::size_t groups = 37, local = 128;
  std::vector<std::uint32_t> seen(groups, 0);
  std::uint32_t* out = seen.data();
  sycl::queue q;
  q.submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(groups * local), range<1>(local)), [=](nd_item<1> it) {
      auto* slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(4096));
      const std::size_t lid = it.get_local_id(0);
      // The group number is part of the value, so an area mixed up between groups would show in
      // the result.
      if (lid == local - 1) slm[0] = 1000 + static_cast<std::uint32_t>(it.get_group(0));
      // Without the barrier, work-item 0 could read slm[0] before the last work-item has stored
      // it.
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
      // All four slots must be stored before work-item 3 adds them up.
      sycl::detail::group_barrier();
      if (it.get_local_id(0) == 3) {
        // Calling it again must return the same area with its contents: 1 + 2 + 3 + 4 = 10. A
        // fresh or cleared area would lose the stored slots.
        slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(4096));
        *out = slm[0] + slm[1] + slm[2] + slm[3];
      }
    });
  });
  EXPECT_EQ(result, 10u);
}

TEST(Executor, GlobalSizeZeroRunsNothing) {
  int items = 0;
  sycl::queue().submit([&](sycl::handler& h) {
    // Zero is a multiple of 128, so this range passes the divisibility rule and must simply run no
    // work-item.
    h.parallel_for(nd_range<1>(range<1>(0), range<1>(128)), [&items](nd_item<1>) { ++items; });
  });
  EXPECT_EQ(items, 0);
}

TEST(Executor, GlobalSizeNotAMultipleOfLocalSizeIsRefused) {
  try {
    sycl::queue().submit([&](sycl::handler& h) {
      // 200 is 128 + 72, which would leave a partial group.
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
  // Set by the kernel itself, so it tells a refusal up front from an error raised after work-items
  // have started.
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

// The first three cases put 2^31, one more than the largest 32-bit int, in each field in turn. In
// the fourth, both values fit but global plus offset is 2^31. The last is a negative size turned
// unsigned; it is still a multiple of 128, so divisibility is not what rules it out.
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
      // One command group may hold one action, so this second parallel_for has to throw out of
      // submit.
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

// The unnamed parameters are never used; they exist because their types become part of the
// kernel's mangled name.
template <typename T>
void qlinear_probe(const T*, const T*, T*, std::uint64_t, std::uint64_t, std::uint64_t) {
  sycl::queue q;
  // The queue is local to this function, so the event is kept in a global for the test to inspect
  // afterwards.
  probe_event = q.submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(128), sycl::range<1>(128)),
                   [=](sycl::nd_item<1>) {});
  });
}

TEST(Handler, KernelNameIsTheMangledLambdaType) {
  qlinear_probe<double>(nullptr, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(probe_event.launch(), nullptr);
  // In the Itanium ABI, _ZTS marks a type name, Id is the double argument and mmm the three 64-bit
  // integers. Renaming the function, changing a parameter or adding another lambda ahead of these
  // can change the string.
  EXPECT_EQ(probe_event.launch()->kernel_name,
            "_ZTSZZ13qlinear_probeIdEvPKT_S2_PS0_mmmENKUlRN4sycl3_V17handlerEE_clES7_EUlNS5_7nd_"
            "itemILi1EEEE_");
  EXPECT_EQ(probe_event.launch()->geometry.get_global_range().size(), 128u);
}
