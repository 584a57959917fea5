// Lane-wise half arithmetic one lane at a time, for CPUs without F16C.
#include <cstring>

#include "half_lane_paths.hpp"
#include "half_lane_rule.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

void half_binary_portable(binary_op op, lane_source a, lane_source b, void* out, int n) {
  auto* out_bytes = static_cast<unsigned char*>(out);
  for (int i = 0; i < n; ++i) {
    const std::uint16_t bits = half_lane(op, lane_bits(a, i), lane_bits(b, i));
    std::memcpy(out_bytes + 2 * i, &bits, 2);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
