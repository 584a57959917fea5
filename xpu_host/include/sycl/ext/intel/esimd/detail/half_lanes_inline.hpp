#pragma once
// The half lane arithmetic inside the caller's own code, where that code is compiled for the
// CPU's native half arithmetic or for F16C (as the kernel images are): a kernel's loop then
// makes no call per operation, and an accumulator can stay in registers. Elsewhere, the
// runtime's calls.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>
#include <sycl/ext/intel/esimd/detail/half_lanes_native.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

// Eight lanes with a NaN on, by the rule. The lanes come by value, so that the caller's vectors
// never have their address taken.
[[gnu::cold, gnu::noinline]] inline __m128i half_binary_by_rule(binary_op op, __m128i a,
                                                                __m128i b) {
  __m128i out;
  half_binary_portable(op, {&a, false}, {&b, false}, &out, 8);
  return out;
}
[[gnu::cold, gnu::noinline]] inline __m128i half_multiply_add_by_rule(__m128i a, __m128i b,
                                                                      std::uint16_t s) {
  __m128i out;
  half_multiply_add_portable(&a, &b, s, &out, 8);
  return out;
}

__attribute__((target("avx,f16c"))) inline __m128i half_lanes8(lane_source s, int first) {
  if (s.broadcast) {
    short lane;
    std::memcpy(&lane, s.first, sizeof lane);
    return _mm_set1_epi16(lane);
  }
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(static_cast<const unsigned char*>(s.first) + 2 * first));
}

__attribute__((target("avx,f16c"))) inline bool any_nan(__m256 v) {
  return _mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)) != 0;
}

constexpr int f16c_nearest_even = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// out = a op b for n lanes, eight at a time, the lanes past the whole chunks one at a time.
// `out` overlaps neither operand.
__attribute__((target("avx,f16c"))) inline void half_binary_f16c_lanes(binary_op op, lane_source a,
                                                                       lane_source b, void* out,
                                                                       int n) {
  auto* out_lanes = static_cast<unsigned char*>(out);
  int first = 0;
  for (; first + 8 <= n; first += 8) {
    const __m128i a8 = half_lanes8(a, first), b8 = half_lanes8(b, first);
    const __m256 x = _mm256_cvtph_ps(a8), y = _mm256_cvtph_ps(b8);
    const __m256 r = op == binary_op::add   ? _mm256_add_ps(x, y)
                     : op == binary_op::sub ? _mm256_sub_ps(x, y)
                                            : _mm256_mul_ps(x, y);
    // NaN lanes need the rule's operand order, which the fp32 operations do not keep.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_lanes + 2 * first),
                     __builtin_expect(any_nan(r), 0) ? half_binary_by_rule(op, a8, b8)
                                                     : _mm256_cvtps_ph(r, f16c_nearest_even));
  }
  if (first != n) {
    half_binary_portable(op, lanes_after(a, first), lanes_after(b, first), out_lanes + 2 * first,
                         n - first);
  }
}

__attribute__((target("avx,f16c"))) inline __m256 multiply_add8(__m128i a8, __m128i b8,
                                                                __m256 scale) {
  const __m128i product =
      _mm256_cvtps_ph(_mm256_mul_ps(_mm256_cvtph_ps(b8), scale), f16c_nearest_even);
  return _mm256_add_ps(_mm256_cvtph_ps(a8), _mm256_cvtph_ps(product));
}

// A NaN product makes a NaN sum, so testing the sum covers both.
__attribute__((target("avx,f16c"))) inline void store_multiply_add8(unsigned char* out, __m128i a8,
                                                                    __m128i b8, std::uint16_t s,
                                                                    __m256 sum) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), __builtin_expect(any_nan(sum), 0)
                                                        ? half_multiply_add_by_rule(a8, b8, s)
                                                        : _mm256_cvtps_ph(sum, f16c_nearest_even));
}

// out = a + b * s for n lanes, eight at a time, the lanes past the whole chunks one at a time.
// Each lane is read before it is written, so `out` may be `a`.
__attribute__((target("avx,f16c"))) inline void half_multiply_add_f16c_lanes(const void* a,
                                                                             const void* b,
                                                                             std::uint16_t s,
                                                                             void* out, int n) {
  const __m256 scale = _mm256_cvtph_ps(_mm_set1_epi16(static_cast<short>(s)));
  const lane_source a_lanes{a, false}, b_lanes{b, false};
  auto* out_lanes = static_cast<unsigned char*>(out);
  int first = 0;
  // Sixteen lanes share one test for NaN: the vector unit, not the chain, sets the pace.
  for (; first + 16 <= n; first += 16) {
    const __m128i a0 = half_lanes8(a_lanes, first), b0 = half_lanes8(b_lanes, first);
    const __m128i a1 = half_lanes8(a_lanes, first + 8), b1 = half_lanes8(b_lanes, first + 8);
    const __m256 sum0 = multiply_add8(a0, b0, scale), sum1 = multiply_add8(a1, b1, scale);
    if (__builtin_expect(_mm256_movemask_ps(_mm256_cmp_ps(sum0, sum1, _CMP_UNORD_Q)) == 0, 1)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_lanes + 2 * first),
                       _mm256_cvtps_ph(sum0, f16c_nearest_even));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_lanes + 2 * first + 16),
                       _mm256_cvtps_ph(sum1, f16c_nearest_even));
    } else {
      store_multiply_add8(out_lanes + 2 * first, a0, b0, s, sum0);
      store_multiply_add8(out_lanes + 2 * first + 16, a1, b1, s, sum1);
    }
  }
  for (; first + 8 <= n; first += 8) {
    const __m128i a8 = half_lanes8(a_lanes, first), b8 = half_lanes8(b_lanes, first);
    store_multiply_add8(out_lanes + 2 * first, a8, b8, s, multiply_add8(a8, b8, scale));
  }
  if (first != n) {
    half_multiply_add_portable(static_cast<const unsigned char*>(a) + 2 * first,
                               static_cast<const unsigned char*>(b) + 2 * first, s,
                               out_lanes + 2 * first, n - first);
  }
}

// What code built on these headers runs for half lanes: compiled in where that code is built for
// a vector unit, else the runtime's path, chosen when it loads. half_binary_inline is
// half_binary, half_multiply_add_inline is half_multiply_add.
#if defined(__AVX512FP16__) && defined(__AVX512VL__) && defined(__AVX512BW__)
inline void half_binary_inline(binary_op op, lane_source a, lane_source b, void* out, int n) {
  half_binary_native_lanes(op, a, b, out, n);
}
inline void half_multiply_add_inline(const void* a, const void* b, std::uint16_t s, void* out,
                                     int n) {
  half_multiply_add_native_lanes(a, b, s, out, n);
}
#elif defined(__AVX__) && defined(__F16C__)
inline void half_binary_inline(binary_op op, lane_source a, lane_source b, void* out, int n) {
  half_binary_f16c_lanes(op, a, b, out, n);
}
inline void half_multiply_add_inline(const void* a, const void* b, std::uint16_t s, void* out,
                                     int n) {
  half_multiply_add_f16c_lanes(a, b, s, out, n);
}
#else
inline void half_binary_inline(binary_op op, lane_source a, lane_source b, void* out, int n) {
  half_binary(op, a, b, out, n);
}
inline void half_multiply_add_inline(const void* a, const void* b, std::uint16_t s, void* out,
                                     int n) {
  half_multiply_add(a, b, s, out, n);
}
#endif

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
