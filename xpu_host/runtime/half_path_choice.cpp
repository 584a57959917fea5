// Picks the widest implementations of the half lane arithmetic that the CPU runs, once, when
// the library loads: a call then costs one indirect jump.
#include "cpu_features.hpp"
#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

using sycl::detail::capability_allows;
using sycl::detail::instruction_set;

bool cpu_has_f16c() {
  __builtin_cpu_init();
  return capability_allows(instruction_set::avx2_f16c) && __builtin_cpu_supports("avx") &&
         __builtin_cpu_supports("f16c");
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return capability_allows(instruction_set::avx512_fp16) && __builtin_cpu_supports("avx512f");
}

bool cpu_has_native_half() { return sycl::detail::cpu_runs(instruction_set::avx512_fp16); }

namespace {

const half_binary_fn binary_path = cpu_has_native_half() ? half_binary_native
                                   : cpu_has_avx512()    ? half_binary_avx512
                                   : cpu_has_f16c()      ? half_binary_f16c
                                                         : half_binary_portable;
// Each step of a multiply-accumulate waits for the one before: its latency, not its width,
// sets the pace. Without native half arithmetic, sixteen lanes as two chains of eight are no
// slower than one 512-bit chain (measured on Zen 4, whose 512-bit conversions take longer).
const half_multiply_add_fn multiply_add_path = cpu_has_native_half() ? half_multiply_add_native
                                               : cpu_has_f16c()      ? half_multiply_add_f16c
                                                                     : half_multiply_add_portable;

}  // namespace

const char* runtime_half_arithmetic_path() {
  return cpu_has_native_half() ? "native fp16" : cpu_has_f16c() ? "F16C" : "portable";
}

void half_binary(binary_op op, lane_source a, lane_source b, void* out, int n) {
  binary_path(op, a, b, out, n);
}

void half_multiply_add(const void* a, const void* b, std::uint16_t s, void* out, int n) {
  multiply_add_path(a, b, s, out, n);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
