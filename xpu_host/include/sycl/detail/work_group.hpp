#pragma once
// Services of the host executor to the work-item running on the calling thread.
// Only valid inside a kernel, that is inside a work-item's fiber.
#include <cstddef>

namespace sycl {
inline namespace _V1 {
namespace detail {

// Makes the group's shared local memory at least `bytes` long and returns its base.
// Later calls in the same group keep the area and its contents.
void* group_slm_init(std::size_t bytes);
// Base of the shared local memory of the calling work-item's group.
void* group_slm_base();
// Waits until every work-item of the group has reached the barrier.
void group_barrier();

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
