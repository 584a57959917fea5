#pragma once
// Memory fence and work-group barrier.
#include <atomic>
#include <cstdint>
#include <sycl/detail/work_group.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd {

enum fence_mask : std::uint8_t {
  global_coherent_fence = 0x1,
  local_barrier = 0x20,
};

// A group's work-items run on one thread, so what the fence orders for them needs only the
// compiler's ordering; an acquire-release fence gives that, and orders the work-item's memory
// accesses with atomics of other threads, without a serialising instruction.
template <std::uint8_t cntl>
void fence() {
  std::atomic_thread_fence(std::memory_order_acq_rel);
}

// Returns once every work-item of the group has reached it.
inline void barrier() { sycl::detail::group_barrier(); }

}  // namespace ext::intel::esimd
}  // namespace _V1
}  // namespace sycl
