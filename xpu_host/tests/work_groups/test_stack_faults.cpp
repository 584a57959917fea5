// Faults of work-item stacks, whichever way the work-items run: an overflow stops at the guard
// page whatever the frame size, and stacks that cannot be mapped fail their launch while the
// process goes on. Each case runs in a child that starts afresh.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/exception.hpp>

#include "group_scheduler.hpp"
#include "launch.hpp"
#include "work_group_runner.hpp"

namespace {

// A child of its own: the parent's thread pool does not survive a fork.
class StackFaultDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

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
// the stack of another work-item of the group lies below its guard; as nested calls, the group
// shares one stack.
void overflow_stack(const overflow_case& c) {
  constexpr std::size_t local = 3;
  const std::size_t stack =
      sycl::detail::work_group_runner::stack_bytes * (nested_calls ? local : 1);
  const int depth = static_cast<int>(stack / c.frame_bytes + 1);
  launch(1, local, [&](sycl::nd_item<1> it) { c.recurse(it.get_local_id(0) == 1 ? depth : 0); });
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

class StackOverflowDeathTest : public StackFaultDeathTest,
                               public ::testing::WithParamInterface<overflow_case> {};

TEST_P(StackOverflowDeathTest, FaultsAtTheGuardInsteadOfCorrupting) {
  EXPECT_EXIT(overflow_stack(GetParam()), faulted, fault_report);
}

INSTANTIATE_TEST_SUITE_P(Frames, StackOverflowDeathTest,
                         ::testing::Values(overflow_case{"OfAPage", deep<4096>, 4096},
                                           overflow_case{"Of96KiB", deep<96 * 1024>, 96 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr int largest_group = 1024;

std::size_t address_space_bytes() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// With the address space limited to what the process has mapped and 64 MiB more, the stacks of a
// group of 1024 (some 256 MiB) cannot be mapped. All groups run on this thread, whose runner has
// no stacks yet.
void fail_then_recover() {
  sycl::detail::set_group_scheduler(nullptr);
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

TEST_F(StackFaultDeathTest, StacksThatCannotBeMappedFailTheLaunchAndTheNextOneRuns) {
  EXPECT_EXIT(fail_then_recover(), ::testing::ExitedWithCode(0),
              nested_calls ? "cannot map the work-item stacks, 1 of 268435456 bytes with a guard "
                             "page each: Cannot allocate memory"
                           : "cannot map the work-item stacks, 1024 of 262144 bytes with a guard "
                             "page each: Cannot allocate memory");
}

}  // namespace
