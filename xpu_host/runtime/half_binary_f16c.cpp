// Lane-wise half arithmetic eight lanes at a time with F16C conversions.
#include <immintrin.h>

#include "half_lane_paths.hpp"
#include "half_lane_rule.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {
namespace {

__attribute__((target("avx,f16c"))) __m256 widen8(lane_source s) {
  if (s.broadcast) return _mm256_cvtph_ps(_mm_set1_epi16(static_cast<short>(lane_bits(s, 0))));
  return _mm256_cvtph_ps(_mm_loadu_si128(static_cast<const __m128i*>(s.first)));
}

__attribute__((target("avx,f16c"))) unsigned chunk8(binary_op op, lane_source a, lane_source b,
                                                    unsigned char* out) {
  const __m256 x = widen8(a);
  const __m256 y = widen8(b);
  const __m256 r = op == binary_op::add   ? _mm256_add_ps(x, y)
                   : op == binary_op::sub ? _mm256_sub_ps(x, y)
                                          : _mm256_mul_ps(x, y);
  // The rounding is given here, not taken from MXCSR; NaN payloads survive and are fixed after.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_cvtps_ph(r, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(r, r, _CMP_UNORD_Q)));
}

}  // namespace

// Same target as the chunks, so that the whole loop inlines into one function.
__attribute__((target("avx,f16c"))) void half_binary_f16c(binary_op op, lane_source a,
                                                          lane_source b, void* out, int n) {
  run_chunks<8>(op, a, b, out, n, chunk8);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
