#pragma once
// Services of the host executor to the work-item running on the calling thread.
// Only valid inside a kernel, that is inside a work-item's fiber.
#include <cstddef>
#include <cstdint>

namespace sycl {
inline namespace _V1 {
namespace detail {

// Makes the group's shared local memory at least `bytes` long and returns its base.
// Later calls in the same group keep the area and its contents.
void* group_slm_init(std::size_t bytes);
// The `bytes` from `byte_offset` of the calling work-item's group's shared local memory; a block
// outside what the group declared is a fault.
void* group_slm_block(std::uint32_t byte_offset, std::size_t bytes);
// Waits until every work-item of the group has reached the barrier.
void group_barrier();

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
