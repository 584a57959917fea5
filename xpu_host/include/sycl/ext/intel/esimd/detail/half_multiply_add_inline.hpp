#pragma once
// The multiply-accumulate step inside the caller's own code, where that code is compiled for
// F16C (the build asks for it where the building CPU has it): a kernel's loop then makes no
// call per step, and its accumulator can stay in registers. Elsewhere, the runtime's call.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

// Eight lanes with a NaN on, by the rule. The lanes come by value, so that the caller's vectors
// never have their address taken.
[[gnu::cold, gnu::noinline]] inline __m128i half_multiply_add_by_rule(__m128i a, __m128i b,
                                                                      std::uint16_t s) {
  __m128i out;
  half_multiply_add_portable(&a, &b, s, &out, 8);
  return out;
}

// out = a + b * s over the whole chunks of eight lanes; returns the lanes done. Each chunk's
// lanes are read before they are written, so `out` may be `a`.
__attribute__((target("avx,f16c"))) inline int half_multiply_add_f16c_chunks(const void* a,
                                                                             const void* b,
                                                                             std::uint16_t s,
                                                                             void* out, int n) {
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
    // order, which the fp32 operations do not keep.
    const bool nan = _mm256_movemask_ps(_mm256_cmp_ps(sum, sum, _CMP_UNORD_Q)) != 0;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_lanes + 2 * first),
                     __builtin_expect(nan, 0) ? half_multiply_add_by_rule(a8, b8, s)
                                              : _mm256_cvtps_ph(sum, nearest_even));
  }
  return first;
}

// out = a + b * s for n lanes, as half_multiply_add.
inline void half_multiply_add_inline(const void* a, const void* b, std::uint16_t s, void* out,
                                     int n) {
  int done = 0;
#if defined(__AVX__) && defined(__F16C__)
  done = half_multiply_add_f16c_chunks(a, b, s, out, n);
  if (done == n) return;
#endif
  half_multiply_add(static_cast<const unsigned char*>(a) + 2 * done,
                    static_cast<const unsigned char*>(b) + 2 * done, s,
                    static_cast<unsigned char*>(out) + 2 * done, n - done);
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
