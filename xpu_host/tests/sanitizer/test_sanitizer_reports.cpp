// Work-items run on stacks of their own. AddressSanitizer must still report what a kernel reads
// past its memory, and faults, abandoned groups, ended threads and freed stacks must leave it
// nothing to misreport. Built into two test programs: one runs its kernels as fibers, the other,
// declared to wait at most once, as nested calls.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/queue.hpp>
#include <thread>
#include <vector>

#include "group_scheduler.hpp"

namespace {

using sycl::nd_item;
using sycl::nd_range;
using sycl::range;

constexpr std::size_t local = 128;

// Runs every group on the calling thread, so that the fibers a thread's end ends are the ones
// that ran the kernel.
template <typename Kernel>
void launch(std::size_t groups, Kernel kernel) {
  sycl::detail::set_group_scheduler(nullptr);
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(groups * local), range<1>(local)), kernel);
  });
}

// Out of line, volatile and with a volatile index, so that the compiler can neither see nor drop
// the overread.
__attribute__((noinline)) int read_word(const volatile int* words, std::size_t i) {
  return words[i];
}

__attribute__((noinline)) int read_past_own_array(std::size_t i) {
  volatile int own[8] = {};
  return read_word(own, i);
}

class SanitizerDeathTest : public ::testing::Test {
 protected:
  // The executor has threads; forking them for a death test is unsafe.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SanitizerDeathTest, HeapOverreadInAWorkItemIsReported) {
  EXPECT_DEATH(
      {
        std::vector<int> words(local);
        const int* data = words.data();
        volatile std::size_t past = local;
        launch(2, [=](nd_item<1> it) {
          const std::size_t lid = it.get_local_id(0);
          read_word(data, it.get_group(0) == 1 && lid == 77 ? past : lid);
        });
      },
      "heap-buffer-overflow.*READ of size 4.*read_word");
}

// Only a switch announced to the sanitizer lets it place the address in the work-item's stack.
TEST_F(SanitizerDeathTest, OverreadOfAWorkItemsOwnArrayIsPlacedInItsStack) {
  EXPECT_DEATH(
      {
        volatile std::size_t past = 8;
        launch(1,
               [&past](nd_item<1> it) { read_past_own_array(it.get_local_id(0) == 5 ? past : 0); });
      },
      "stack-buffer-overflow.*is located in stack of thread T[0-9]+ at "
      "offset.*read_past_own_array");
}

// Deep frames with arrays on the fiber stack, so that their guard zones are left behind by any
// unwinding the sanitizer is not told of.
__attribute__((noinline)) int deep_sum(int depth, int seed, bool throws) {
  volatile int frame[64];
  for (int i = 0; i < 64; ++i) frame[i] = seed + depth;
  if (depth == 0) {
    if (throws) throw sycl::kernel_fault("fault deep in a work-item");
    return frame[63];
  }
  return deep_sum(depth - 1, seed, throws) + frame[depth];
}

template <typename Kernel>
bool launch_faults(std::size_t groups, Kernel kernel) {
  try {
    launch(groups, kernel);
  } catch (const sycl::kernel_fault&) {
    return true;
  }
  std::fprintf(stderr, "a faulty launch reported nothing\n");
  return false;
}

// The same stacks, used again across a barrier.
bool reuse_stacks() {
  std::vector<int> sums(2 * local);
  int* out = sums.data();
  launch(2, [=](nd_item<1> it) {
    const int seed = static_cast<int>(it.get_global_id(0));
    const int before = deep_sum(24, seed, false);
    sycl::detail::group_barrier();
    out[it.get_global_id(0)] = deep_sum(16, seed, false) - before;
  });
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const int seed = static_cast<int>(i);
    if (sums[i] != deep_sum(16, seed, false) - deep_sum(24, seed, false)) {
      std::fprintf(stderr, "work-item %zu computed %d\n", i, sums[i]);
      return false;
    }
  }
  return true;
}

// Passes if the child ends normally with nothing on stderr: no report, no sanitizer warning.
TEST_F(SanitizerDeathTest, FaultsAbandonedGroupsAndEndedThreadsLeaveNothingToReport) {
  EXPECT_EXIT(
      {
        // A work-item throws from deep in its stack while the others of its group wait at the
        // barrier; then half the work-items of a group skip the barrier the others wait at.
        bool ok = launch_faults(4, [](nd_item<1> it) {
          deep_sum(32, 1, it.get_group(0) == 2 && it.get_local_id(0) == 5);
          sycl::detail::group_barrier();
        });
        ok = launch_faults(1,
                           [](nd_item<1> it) {
                             deep_sum(8, 2, false);
                             if (it.get_local_id(0) % 2) sycl::detail::group_barrier();
                           }) &&
             ok;
        // On this thread, and on one that then ends, which ends its fibers.
        ok = reuse_stacks() && ok;
        std::thread([&ok] { ok = reuse_stacks() && ok; }).join();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

struct mapping {
  std::uintptr_t start = 0, end = 0;
};

// The mapping that holds `address`, from the process's memory map.
mapping mapping_of(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    mapping m;
    char dash;
    std::istringstream(line) >> std::hex >> m.start >> dash >> m.end;
    if (m.start <= a && a < m.end) return m;
  }
  return {};
}

// Whatever is mapped where a freed stack was must not inherit the poison of its frames.
TEST(Sanitizer, StacksFreedWhenTheirThreadEndsLeaveNoPoison) {
  mapping stack;
  std::thread([&stack] {
    launch(1, [&stack](nd_item<1> it) {
      if (it.get_local_id(0) == 0) stack = mapping_of(__builtin_frame_address(0));
    });
  }).join();
  ASSERT_NE(stack.end, 0u);
  EXPECT_EQ(
      __asan_region_is_poisoned(reinterpret_cast<void*>(stack.start), stack.end - stack.start),
      nullptr);
}

}  // namespace
