// Lane-wise half arithmetic eight lanes at a time with F16C conversions.
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

__attribute__((target("avx,f16c"))) void half_binary_f16c(binary_op op, lane_source a,
                                                          lane_source b, void* out, int n) {
  const int first = half_binary_f16c_chunks(op, a, b, out, n);
  // Lanes past the whole chunks.
  if (first != n) {
    half_binary_portable(op, lanes_after(a, first), lanes_after(b, first),
                         static_cast<unsigned char*>(out) + 2 * first, n - first);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
