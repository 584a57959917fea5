#pragma once
// Each work-item stores its slot, and after the barrier work-items 0 and 127 each sum every slot
// of the group; the order in which work-items went on past the barrier is recorded too.
#include <cstdint>
#include <sycl/detail/work_group.hpp>
#include <vector>

#include "launch.hpp"

constexpr std::size_t slot_group_size = 128;

struct slot_sums {
  std::vector<std::uint32_t> sums;
  std::vector<std::uint32_t> order_after_barrier;
};

inline slot_sums sum_slots(std::size_t groups) {
  constexpr std::size_t local = slot_group_size;
  slot_sums r{std::vector<std::uint32_t>(2 * groups), {}};
  std::uint32_t* sums = r.sums.data();
  std::vector<std::uint32_t>* order = &r.order_after_barrier;
  launch(groups, local, [=](sycl::nd_item<1> it) {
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
