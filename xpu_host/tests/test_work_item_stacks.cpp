// The stacks of a group of fibers take one mapping of the process's memory map, not two per
// work-item. The case runs in a child of its own, on one thread whose runner has no stacks yet.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/queue.hpp>

#include "group_scheduler.hpp"
#include "launch.hpp"

namespace {

constexpr int largest_group = 1024;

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
