// Fused half multiply-add eight lanes at a time with F16C conversions.
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

__attribute__((target("avx,f16c"))) void half_multiply_add_f16c(const void* a, const void* b,
                                                                std::uint16_t s, void* out, int n) {
  half_multiply_add_f16c_lanes(a, b, s, out, n);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
