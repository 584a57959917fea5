// Lane-wise half arithmetic eight lanes at a time with F16C conversions.
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

__attribute__((target("avx,f16c"))) void half_binary_f16c(binary_op op, lane_source a,
                                                          lane_source b, void* out, int n) {
  half_binary_f16c_lanes(op, a, b, out, n);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
