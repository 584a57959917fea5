// Lane-wise half arithmetic 32 lanes at a time with the CPU's own half instructions.
#include <sycl/ext/intel/esimd/detail/half_lanes_native.hpp>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

XPU_HOST_NATIVE_HALF void half_binary_native(binary_op op, lane_source a, lane_source b, void* out,
                                             int n) {
  half_binary_native_lanes(op, a, b, out, n);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
