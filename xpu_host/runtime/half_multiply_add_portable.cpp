// Fused half multiply-add one lane at a time: the path of CPUs without F16C, and of the lanes a
// vector path leaves, those after its whole chunks or from a chunk with a NaN on.
#include <cstring>

#include "half_lane_paths.hpp"
#include "half_lane_rule.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

void half_multiply_add_portable(const void* a, const void* b, std::uint16_t s, void* out, int n) {
  // Each lane of `a` is read before that lane of `out` is written, so `out` may be `a`.
  for (int i = 0; i < n; ++i) {
    const std::uint16_t product = half_lane(binary_op::mul, lane_bits({b, false}, i), s);
    const std::uint16_t sum = half_lane(binary_op::add, lane_bits({a, false}, i), product);
    std::memcpy(static_cast<unsigned char*>(out) + 2 * i, &sum, 2);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
