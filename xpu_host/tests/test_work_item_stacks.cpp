// Work-item stacks: one that cannot be mapped fails its launch and the process goes on, and the
// stacks of a group take a mapping or two of the process's memory map, not two per work-item.
// Each case runs in a child of its own, on one thread whose runner has no stacks yet.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/exception.hpp>
#include <sycl/queue.hpp>

#include "group_scheduler.hpp"

namespace {

constexpr int largest_group = 1024;

// One group of `local` work-items that wait at the barrier once; returns how many ran. Its
// second launch runs as nested calls.
int launch_group(int local) {
  std::atomic<int> items{0};
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(sycl::nd_range<1>(sycl::range<1>(local), sycl::range<1>(local)),
                   [&items](sycl::nd_item<1>) {
                     sycl::detail::group_barrier();
                     ++items;
                   });
  });
  return items.load();
}

std::size_t address_space_bytes() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

class WorkItemStacksDeathTest : public ::testing::Test {
 protected:
  // A child that starts afresh, and runs every group on its one thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  static void run_groups_here() { sycl::detail::set_group_scheduler(nullptr); }
};

// With the address space limited to what the process has mapped and 64 MiB more, the stacks of a
// group of 1024 (some 256 MiB) cannot be mapped; `nested`: in the kernel's second launch.
void fail_then_recover(bool nested) {
  if (nested && launch_group(largest_group) != largest_group) std::exit(1);
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit low = saved;
  low.rlim_cur = address_space_bytes() + (std::size_t{64} << 20);
  setrlimit(RLIMIT_AS, &low);
  try {
    launch_group(largest_group);
    std::fprintf(stderr, "the launch ran\n");
    std::exit(1);
  } catch (const sycl::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  setrlimit(RLIMIT_AS, &saved);
  std::exit(launch_group(largest_group) == largest_group ? 0 : 1);
}

class UnmappableStacksDeathTest : public WorkItemStacksDeathTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(UnmappableStacksDeathTest, FailTheLaunchAndTheNextOneRuns) {
  const bool nested = GetParam();
  EXPECT_EXIT(
      {
        run_groups_here();
        fail_then_recover(nested);
      },
      ::testing::ExitedWithCode(0),
      nested ? "cannot map the work-item stacks, 1 of 268435456 bytes with a guard page each: "
               "Cannot allocate memory"
             : "cannot map the work-item stacks, 1024 of 262144 bytes with a guard page each: "
               "Cannot allocate memory");
}

INSTANTIATE_TEST_SUITE_P(FibersAndNested, UnmappableStacksDeathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nested" : "Fibers"; });

// Whether the kernel installs guard pages without splitting the mapping (Linux 6.13+).
bool kernel_has_guard_advice() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool has = madvise(p, page, 102 /* MADV_GUARD_INSTALL */) == 0;
  munmap(p, page);
  return has;
}

TEST_F(WorkItemStacksDeathTest, AGroupOfFibersTakesOneMappingForAllItsStacks) {
  if (!kernel_has_guard_advice()) {
    GTEST_SKIP() << "the kernel lacks MADV_GUARD_INSTALL: each guard page is a mapping of its own";
  }
  EXPECT_EXIT(
      {
        run_groups_here();
        // The thread's first stacks, and whatever its first launch allocates, in another kernel.
        sycl::queue().submit([](sycl::handler& h) {
          h.parallel_for(sycl::nd_range<1>(sycl::range<1>(1), sycl::range<1>(1)),
                         [](sycl::nd_item<1>) {});
        });
        const std::size_t before = mappings();
        launch_group(largest_group);
        const std::size_t after = mappings();
        std::fprintf(stderr, "%zu mappings before, %zu after\n", before, after);
        std::exit(after <= before + 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
