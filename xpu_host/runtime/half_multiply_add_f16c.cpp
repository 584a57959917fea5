// Fused half multiply-add eight lanes at a time with F16C conversions.
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

__attribute__((target("avx,f16c"))) void half_multiply_add_f16c(const void* a, const void* b,
                                                                std::uint16_t s, void* out, int n) {
  const int first = half_multiply_add_f16c_chunks(a, b, s, out, n);
  // Lanes past the whole chunks.
  if (first != n) {
    half_multiply_add_portable(static_cast<const unsigned char*>(a) + 2 * first,
                               static_cast<const unsigned char*>(b) + 2 * first, s,
                               static_cast<unsigned char*>(out) + 2 * first, n - first);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
