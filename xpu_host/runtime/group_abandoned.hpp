#pragma once

namespace sycl {
inline namespace _V1 {
namespace detail {

// Thrown at a waiting work-item's barrier when its group is abandoned, to unwind its stack.
struct group_abandoned {};

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
