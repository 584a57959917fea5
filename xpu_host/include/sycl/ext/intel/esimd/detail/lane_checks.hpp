#pragma once
// On the device a lane index outside its vector reads some other register; on the host it
// would read or write past the vector, so it is a fault of the work-item.
#include <string>
#include <sycl/exception.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

inline kernel_fault lane_fault(const std::string& what, int lanes) {
  return kernel_fault("Lane Range Error: " + what + " is outside a vector of " +
                      std::to_string(lanes) + " lanes");
}

// The messages are built out of line, so that the checks stay small enough to inline, and the
// compiler drops them where the loop bounds keep lanes inside.
[[noreturn]] __attribute__((noinline, cold)) inline void throw_lane_fault(int lane, int lanes) {
  throw lane_fault("lane " + std::to_string(lane), lanes);
}

[[noreturn]] __attribute__((noinline, cold)) inline void throw_region_fault(int size, int stride,
                                                                            int offset, int lanes) {
  throw lane_fault("the region of " + std::to_string(size) + " lanes with stride " +
                       std::to_string(stride) + " from lane " + std::to_string(offset),
                   lanes);
}

inline void check_lane(int lane, int lanes) {
  if (lane < 0 || lane >= lanes) throw_lane_fault(lane, lanes);
}

template <int Size, int Stride>
void check_region(int offset, int lanes) {
  static_assert(Size > 0 && Stride > 0, "a region has at least one lane and a positive stride");
  if (offset + (Size - 1) * Stride >= lanes) throw_region_fault(Size, Stride, offset, lanes);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
