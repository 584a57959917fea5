// Fused half multiply-add eight lanes at a time with F16C conversions.
#include <immintrin.h>

#include "half_lane_paths.hpp"

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

__attribute__((target("avx,f16c"))) void half_multiply_add_f16c(const void* a, const void* b,
                                                                std::uint16_t s, void* out, int n) {
  constexpr int nearest_even = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  const __m256 scale = _mm256_cvtph_ps(_mm_set1_epi16(static_cast<short>(s)));
  const auto* a_lanes = static_cast<const unsigned char*>(a);
  const auto* b_lanes = static_cast<const unsigned char*>(b);
  auto* out_lanes = static_cast<unsigned char*>(out);
  int first = 0;
  for (; first + 8 <= n; first += 8) {
    const __m128i a8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_lanes + 2 * first));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_lanes + 2 * first));
    const __m128i product =
        _mm256_cvtps_ph(_mm256_mul_ps(_mm256_cvtph_ps(b8), scale), nearest_even);
    const __m256 sum = _mm256_add_ps(_mm256_cvtph_ps(a8), _mm256_cvtph_ps(product));
    // A NaN product makes a NaN sum, so one test covers both. NaN lanes need the rule's operand
    // order, which the fp32 operations do not keep: the rest of the call goes by the rule.
    if (_mm256_movemask_ps(_mm256_cmp_ps(sum, sum, _CMP_UNORD_Q)) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_lanes + 2 * first),
                     _mm256_cvtps_ph(sum, nearest_even));
  }
  // Lanes past the whole chunks, or from a chunk with a NaN on.
  if (first != n) {
    half_multiply_add_portable(a_lanes + 2 * first, b_lanes + 2 * first, s, out_lanes + 2 * first,
                               n - first);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
