// Lane-wise half arithmetic sixteen lanes at a time with AVX-512 conversions.
#include <immintrin.h>

#include "half_lane_paths.hpp"
#include "half_lane_rule.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {
namespace {

// Masked conversions with every lane on: GCC 12 warns falsely about the unmasked ones.
constexpr __mmask16 all_lanes = 0xFFFF;

__attribute__((target("avx512f"))) __m512 widen16(lane_source s) {
  if (s.broadcast) {
    return _mm512_maskz_cvtph_ps(all_lanes, _mm256_set1_epi16(static_cast<short>(lane_bits(s, 0))));
  }
  return _mm512_maskz_cvtph_ps(all_lanes, _mm256_loadu_si256(static_cast<const __m256i*>(s.first)));
}

__attribute__((target("avx512f"))) unsigned chunk16(binary_op op, lane_source a, lane_source b,
                                                    unsigned char* out) {
  const __m512 x = widen16(a);
  const __m512 y = widen16(b);
  const __m512 r = op == binary_op::add   ? _mm512_add_ps(x, y)
                   : op == binary_op::sub ? _mm512_sub_ps(x, y)
                                          : _mm512_mul_ps(x, y);
  // The rounding is given here, not taken from MXCSR; NaN payloads survive and are fixed after.
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm512_maskz_cvtps_ph(all_lanes, r, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  return _mm512_cmp_ps_mask(r, r, _CMP_UNORD_Q);
}

}  // namespace

// Same target as the chunks, so that the whole loop inlines into one function.
__attribute__((target("avx512f"))) void half_binary_avx512(binary_op op, lane_source a,
                                                           lane_source b, void* out, int n) {
  run_chunks<16>(op, a, b, out, n, chunk16);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
