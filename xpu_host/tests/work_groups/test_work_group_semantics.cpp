// What a work-group does whichever way its work-items run: this file is built into both test
// programs, whose kernels run as fibers in one and, declared to wait at most once, as nested
// calls in the other. Both must give the same results and report the same faults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/exception.hpp>
#include <tuple>
#include <vector>

#include "launch.hpp"
#include "slot_sums.hpp"

namespace {

using sycl::nd_item;

constexpr std::size_t local = slot_group_size;

TEST(WorkGroups, EveryWorkItemSeesWhatAllStoredBeforeTheBarrier) {
  constexpr std::size_t groups = 9;
  std::vector<std::uint32_t> expected(2 * groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < local; ++i)
      sum += static_cast<std::uint32_t>((g * local + i) * 3 + 1);
    expected[2 * g] = expected[2 * g + 1] = sum;
  }
  for (int launches = 0; launches < 2; ++launches) {
    const slot_sums r = sum_slots(groups);
    EXPECT_EQ(r.sums, expected);
    EXPECT_EQ(r.order_after_barrier.size(), local);
  }
}

// Work-item `faulty` of group 3 throws, before or after the barrier.
class WorkGroupFault : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(WorkGroupFault, IsRethrownAndTheNextLaunchRunsNormally) {
  const auto [faulty, after] = GetParam();
  std::atomic<int> items{0};
  const auto kernel_with_fault = [&items](std::size_t bad, bool late) {
    return [&items, bad, late](nd_item<1> it) {
      const bool fails = it.get_group(0) == 3 && it.get_local_id(0) == bad;
      if (fails && !late) throw sycl::kernel_fault("fault before the barrier");
      sycl::detail::group_barrier();
      if (fails) throw sycl::kernel_fault("fault after the barrier");
      ++items;
    };
  };
  try {
    launch(8, local, kernel_with_fault(faulty, after));
    FAIL() << "no fault reported";
  } catch (const sycl::kernel_fault& e) {
    EXPECT_EQ(std::string(e.what()),
              after ? "fault after the barrier" : "fault before the barrier");
  }
  items = 0;
  launch(4, local, kernel_with_fault(local, after));
  EXPECT_EQ(items.load(), 4 * static_cast<int>(local));
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterBarrier, WorkGroupFault,
                         ::testing::Combine(::testing::Values(0, 64, 127), ::testing::Bool()));

TEST(WorkGroups, WorkItemsThatSkipTheBarrierAreReportedNotAwaited) {
  try {
    launch(2, local, [](nd_item<1> it) {
      if (it.get_local_id(0) % 2) sycl::detail::group_barrier();
    });
    FAIL() << "no fault reported";
  } catch (const sycl::kernel_fault& e) {
    EXPECT_EQ(std::string(e.what()),
              "64 of the 128 work-items of a work-group ended without reaching the barrier the "
              "others wait at");
  }
}

// A kernel that catches its group's abandonment and waits again leaves no work-item inside the
// old kernel, so the next launch on the thread runs all its work-items.
TEST(WorkGroups, WaitingAgainAfterAbandonmentLeavesNoWorkItemBehind) {
  EXPECT_THROW(launch(1, 8,
                      [](nd_item<1> it) {
                        if (it.get_local_id(0) == 7) throw sycl::kernel_fault("work-item 7 failed");
                        try {
                          sycl::detail::group_barrier();
                        } catch (...) {
                          sycl::detail::group_barrier();
                        }
                      }),
               sycl::kernel_fault);
  std::atomic<int> items{0};
  launch(1, 8, [&items](nd_item<1>) {
    sycl::detail::group_barrier();
    ++items;
  });
  EXPECT_EQ(items.load(), 8);
}

TEST(WorkGroups, EachWorkItemHasAStackOfItsOwn) {
  // At the last work-item's barrier, the frames of all 128 are alive.
  launch(2, local, [](nd_item<1> it) {
    volatile char frame[64 * 1024];
    frame[it.get_local_id(0)] = 1;
    sycl::detail::group_barrier();
    frame[0] = frame[it.get_local_id(0)];
  });
}

TEST(WorkGroups, GroupsUpToTheDeviceMaximumRunAndLargerOnesAreRefused) {
  const std::size_t size = 1024;
  std::atomic<int> items{0};
  launch(2, size, [&items](nd_item<1>) {
    sycl::detail::group_barrier();
    ++items;
  });
  EXPECT_EQ(items.load(), 2 * static_cast<int>(size));
  for (const std::size_t size : {std::size_t{1025}, std::size_t{40000}}) {
    bool ran = false;
    try {
      launch(1, size, [&ran](nd_item<1>) { ran = true; });
      FAIL() << size;
    } catch (const sycl::nd_range_error& e) {
      EXPECT_EQ(e.get_cl_code(), -54);
      EXPECT_EQ(std::string(e.what()),
                "Work-group size " + std::to_string(size) +
                    " is above the device's maximum work-group size of 1024");
    }
    EXPECT_FALSE(ran);
  }
}

}  // namespace
