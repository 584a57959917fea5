// Picks the widest implementation of half_binary that the CPU runs, once.
#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

bool cpu_has_f16c() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

void half_binary(binary_op op, lane_source a, lane_source b, void* out, int n) {
  static const half_binary_fn chosen = cpu_has_avx512() ? half_binary_avx512
                                       : cpu_has_f16c() ? half_binary_f16c
                                                        : half_binary_portable;
  chosen(op, a, b, out, n);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
