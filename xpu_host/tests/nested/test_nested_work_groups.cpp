// Kernels built where the target declares that work-items wait at a barrier at most once: their
// work-groups run as nested calls from the first launch on, and a kernel that breaks the
// declaration fails its launch cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/exception.hpp>

#include "launch.hpp"
#include "slot_sums.hpp"

namespace {

TEST(NestedWorkGroups, RunFromTheFirstLaunch) {
  // Nested calls go on past the barrier as they return: the last work-item first.
  const slot_sums r = sum_slots(2);
  ASSERT_EQ(r.order_after_barrier.size(), slot_group_size);
  EXPECT_EQ(r.order_after_barrier.front(), slot_group_size - 1);
}

TEST(NestedWorkGroups, ASecondBarrierFailsTheLaunchNamingTheDeclaration) {
  try {
    launch(1, slot_group_size, [](sycl::nd_item<1>) {
      sycl::detail::group_barrier();
      sycl::detail::group_barrier();
    });
    FAIL() << "no fault reported";
  } catch (const sycl::kernel_fault& e) {
    EXPECT_EQ(std::string(e.what()),
              "work-item 127 of work-group 0 waited at a second barrier, but its kernel's build "
              "declares that its work-items wait at most once "
              "(xpu_host_work_items_wait_at_most_once): its work-groups run as nested calls, "
              "which cannot follow a second barrier");
  }
}

}  // namespace
