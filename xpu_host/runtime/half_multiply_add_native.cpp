// Fused half multiply-add 32 lanes at a time with the CPU's own half instructions.
#include <sycl/ext/intel/esimd/detail/half_lanes_native.hpp>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

XPU_HOST_NATIVE_HALF void half_multiply_add_native(const void* a, const void* b, std::uint16_t s,
                                                   void* out, int n) {
  half_multiply_add_native_lanes(a, b, s, out, n);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
