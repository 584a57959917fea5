#pragma once
// On the device a lane index outside its vector reads some other register; on the host it
// would read or write past the vector, so it is a fault of the work-item.
#include <string>
#include <sycl/exception.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

[[noreturn]] __attribute__((noinline, cold)) inline void throw_lane_fault(const std::string& what,
                                                                          int lanes) {
  throw kernel_fault("Lane Range Error: " + what + " is outside a vector of " +
                     std::to_string(lanes) + " lanes");
}

inline void check_lane(int lane, int lanes) {
  if (lane < 0 || lane >= lanes) throw_lane_fault("lane " + std::to_string(lane), lanes);
}

template <int Size, int Stride>
void check_region(int offset, int lanes) {
  static_assert(Size > 0 && Stride > 0, "a region has at least one lane and a positive stride");
  if (offset + (Size - 1) * Stride >= lanes) {
    throw_lane_fault("the region of " + std::to_string(Size) + " lanes with stride " +
                         std::to_string(Stride) + " from lane " + std::to_string(offset),
                     lanes);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
