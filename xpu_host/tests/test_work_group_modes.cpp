// The two ways a work-group runs: a kernel's first launch as fibers, its later ones as nested
// calls if its work-items waited at most once. Both must give the same results and report the
// same faults; what nested calls cannot follow fails cleanly and falls back to fibers.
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

constexpr std::size_t local = 128;

template <typename Kernel>
void launch(std::size_t groups, std::size_t group_size, const Kernel& kernel) {
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(nd_range<1>(range<1>(groups * group_size), range<1>(group_size)), kernel);
  });
}

// Each work-item stores its slot, and after the barrier work-items 0 and 127 each sum every slot
// of the group; the order in which work-items went on past the barrier is recorded too.
struct slot_sums {
  std::vector<std::uint32_t> sums;
  std::vector<std::uint32_t> order_after_barrier;
};

slot_sums sum_slots(std::size_t groups) {
  slot_sums r{std::vector<std::uint32_t>(2 * groups), {}};
  std::uint32_t* sums = r.sums.data();
  std::vector<std::uint32_t>* order = &r.order_after_barrier;
  launch(groups, local, [=](nd_item<1> it) {
    auto* slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(4 * local));
    const std::size_t lid = it.get_local_id(0), g = it.get_group(0);
    slm[lid] = static_cast<std::uint32_t>(it.get_global_id(0) * 3 + 1);
    sycl::detail::group_barrier();
    if (g == 0) order->push_back(static_cast<std::uint32_t>(lid));
    if (lid != 0 && lid != local - 1) return;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < local; ++i) sum += slm[i];
    sums[2 * g + (lid != 0)] = sum;
  });
  return r;
}

TEST(WorkGroupModes, LaterLaunchesRunNestedAndGiveTheResultsOfTheFirst) {
  constexpr std::size_t groups = 9;
  std::vector<std::uint32_t> expected(2 * groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < local; ++i)
      sum += static_cast<std::uint32_t>((g * local + i) * 3 + 1);
    expected[2 * g] = expected[2 * g + 1] = sum;
  }
  const slot_sums fibers = sum_slots(groups);
  const slot_sums nested = sum_slots(groups);
  EXPECT_EQ(fibers.sums, expected);
  EXPECT_EQ(nested.sums, expected);
  // Fibers release the work-items in order of local id; nested calls return the last first.
  ASSERT_EQ(fibers.order_after_barrier.size(), local);
  ASSERT_EQ(nested.order_after_barrier.size(), local);
  EXPECT_EQ(fibers.order_after_barrier.front(), 0u);
  EXPECT_EQ(nested.order_after_barrier.front(), local - 1);
}

// Barriers in a loop, as many as the launch says: every launch runs them all, in step.
std::vector<std::uint32_t> rotate_slots(std::size_t rounds) {
  std::vector<std::uint32_t> out(local);
  std::uint32_t* dst = out.data();
  launch(1, local, [=](nd_item<1> it) {
    auto* slm = static_cast<std::uint32_t*>(sycl::detail::group_slm_init(8 * local));
    const std::size_t lid = it.get_local_id(0);
    std::uint32_t value = static_cast<std::uint32_t>(lid);
    for (std::size_t r = 0; r < rounds; ++r) {
      slm[(r % 2) * local + lid] = value;
      sycl::detail::group_barrier();
      value = slm[(r % 2) * local + (lid + 1) % local];
    }
    dst[lid] = value;
  });
  return out;
}

std::vector<std::uint32_t> rotated(std::size_t rounds) {
  std::vector<std::uint32_t> out(local);
  for (std::size_t lid = 0; lid < local; ++lid) out[lid] = (lid + rounds) % local;
  return out;
}

TEST(WorkGroupModes, BarriersInALoopRunInStepAtEveryLaunch) {
  for (const std::size_t rounds : {5, 2, 7}) EXPECT_EQ(rotate_slots(rounds), rotated(rounds));
}

TEST(WorkGroupModes, ASecondBarrierNestedCallsCannotFollowFailsCleanlyThenRunsAsFibers) {
  EXPECT_EQ(rotate_slots(1), rotated(1));
  EXPECT_EQ(rotate_slots(0), rotated(0));
  try {
    rotate_slots(3);
    FAIL() << "no fault reported";
  } catch (const sycl::kernel_fault& e) {
    EXPECT_EQ(std::string(e.what()),
              "work-item 127 of work-group 0 waited at a second barrier: the kernel's work-items "
              "had waited at most once in its first launch, so its work-groups run as nested "
              "calls, which cannot follow a second barrier; its next launch runs them as fibers");
  }
  EXPECT_EQ(rotate_slots(3), rotated(3));
  EXPECT_EQ(rotate_slots(1), rotated(1));
}

// Work-item `faulty` of group 3 throws, before or after the barrier; a launch with no faulty
// work-item first makes the kernel's later launches nested.
class NestedFault : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(NestedFault, IsRethrownAndTheNextLaunchRunsNormally) {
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
  launch(8, local, kernel_with_fault(local, after));
  EXPECT_EQ(items.load(), 8 * static_cast<int>(local));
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

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterBarrier, NestedFault,
                         ::testing::Combine(::testing::Values(0, 64, 127), ::testing::Bool()));

TEST(WorkGroupModes, NestedWorkItemsThatSkipTheBarrierAreReportedAsByFibers) {
  const auto skip_some = [](bool skip) {
    launch(2, local, [skip](nd_item<1> it) {
      if (!skip || it.get_local_id(0) % 2) sycl::detail::group_barrier();
    });
  };
  skip_some(false);
  try {
    skip_some(true);
    FAIL() << "no fault reported";
  } catch (const sycl::kernel_fault& e) {
    EXPECT_EQ(std::string(e.what()),
              "64 of the 128 work-items of a work-group ended without reaching the barrier the "
              "others wait at");
  }
}

// A kernel that catches its group's abandonment and waits again: neither way leaves a
// work-item inside the old kernel, so the next launch on the thread runs all its work-items.
TEST(WorkGroupModes, WaitingAgainAfterAbandonmentLeavesNoWorkItemBehind) {
  for (const bool nested : {false, true}) {
    const auto catching = [](bool faulty) {
      launch(1, 8, [faulty](nd_item<1> it) {
        if (faulty && it.get_local_id(0) == 7) throw sycl::kernel_fault("work-item 7 failed");
        try {
          sycl::detail::group_barrier();
        } catch (...) {
          sycl::detail::group_barrier();
        }
      });
    };
    if (nested) catching(false);
    EXPECT_THROW(catching(true), sycl::kernel_fault) << (nested ? "nested" : "fibers");
    std::atomic<int> items{0};
    launch(1, 8, [&items](nd_item<1>) {
      sycl::detail::group_barrier();
      ++items;
    });
    EXPECT_EQ(items.load(), 8) << (nested ? "nested" : "fibers");
  }
}

TEST(WorkGroupModes, NestedWorkItemsHaveTheStackOfAFiberEach) {
  // At the last work-item's barrier, the frames of all 128 are alive on the nested stack.
  const auto deep_frames = [] {
    launch(1, local, [](nd_item<1> it) {
      volatile char frame[64 * 1024];
      frame[it.get_local_id(0)] = 1;
      sycl::detail::group_barrier();
      frame[0] = frame[it.get_local_id(0)];
    });
  };
  deep_frames();
  deep_frames();
}

TEST(WorkGroupModes, GroupsUpToTheDeviceMaximumRunAndLargerOnesAreRefused) {
  for (int launches = 0; launches < 2; ++launches) {  // as fibers, then nested
    const std::size_t size = 1024;
    std::atomic<int> items{0};
    launch(2, size, [&items](nd_item<1>) {
      sycl::detail::group_barrier();
      ++items;
    });
    EXPECT_EQ(items.load(), 2 * static_cast<int>(size));
  }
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
