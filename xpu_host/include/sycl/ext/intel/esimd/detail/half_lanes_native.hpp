#pragma once
// Half lane arithmetic with the CPU's own half instructions (AVX512-FP16), for code compiled for
// them and for the runtime's path on CPUs that have them.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

// 32 lanes a chunk, the last chunk through masks. The 512-bit forms take their rounding from the
// instruction (to nearest even), where the narrower ones would take MXCSR's. Non-NaN results are
// the rule's bits; NaN lanes keep their operand's payload, which the rule does not, so a chunk with
// a NaN goes by the rule.
#define XPU_HOST_NATIVE_HALF __attribute__((target("avx512f,avx512bw,avx512vl,avx512fp16")))

constexpr int native_nearest_even = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

inline __mmask32 native_chunk_mask(int count) {
  return count >= 32 ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
}

// Masked loads and stores touch no lane outside the mask, and take the lanes straight into a
// 512-bit register: GCC 12 casts a 256-bit vector to 512 bits through memory.
XPU_HOST_NATIVE_HALF inline __m512h native_lanes(lane_source s, int first, __mmask32 mask) {
  if (s.broadcast) {
    short lane;
    std::memcpy(&lane, s.first, sizeof lane);
    return _mm512_castsi512_ph(_mm512_set1_epi16(lane));
  }
  return _mm512_castsi512_ph(
      _mm512_maskz_loadu_epi16(mask, static_cast<const unsigned char*>(s.first) + 2 * first));
}

XPU_HOST_NATIVE_HALF inline bool native_any_nan(__m512h v, __mmask32 mask) {
  return _mm512_mask_cmp_ph_mask(mask, v, v, _CMP_UNORD_Q) != 0;
}

// out = a op b for n lanes. `out` overlaps neither operand.
XPU_HOST_NATIVE_HALF inline void half_binary_native_lanes(binary_op op, lane_source a,
                                                          lane_source b, void* out, int n) {
  auto* out_lanes = static_cast<unsigned char*>(out);
  for (int first = 0; first < n; first += 32) {
    const __mmask32 mask = native_chunk_mask(n - first);
    const __m512h x = native_lanes(a, first, mask), y = native_lanes(b, first, mask);
    const __m512h r = op == binary_op::add   ? _mm512_add_round_ph(x, y, native_nearest_even)
                      : op == binary_op::sub ? _mm512_sub_round_ph(x, y, native_nearest_even)
                                             : _mm512_mul_round_ph(x, y, native_nearest_even);
    if (__builtin_expect(native_any_nan(r, mask), 0)) {
      half_binary_portable(op, lanes_after(a, first), lanes_after(b, first), out_lanes + 2 * first,
                           n - first < 32 ? n - first : 32);
    } else {
      _mm512_mask_storeu_epi16(out_lanes + 2 * first, mask, _mm512_castph_si512(r));
    }
  }
}

// out = a + b * s for n lanes, the product rounded before the sum: two instructions, which the
// explicit rounding keeps from being contracted into one fused multiply-add. `out` may be `a`.
XPU_HOST_NATIVE_HALF inline void half_multiply_add_native_lanes(const void* a, const void* b,
                                                                std::uint16_t s, void* out, int n) {
  const lane_source a_lanes{a, false}, b_lanes{b, false}, scale{&s, true};
  auto* out_lanes = static_cast<unsigned char*>(out);
  for (int first = 0; first < n; first += 32) {
    const __mmask32 mask = native_chunk_mask(n - first);
    const __m512h product = _mm512_mul_round_ph(native_lanes(b_lanes, first, mask),
                                                native_lanes(scale, 0, mask), native_nearest_even);
    const __m512h sum =
        _mm512_add_round_ph(native_lanes(a_lanes, first, mask), product, native_nearest_even);
    // A NaN product makes a NaN sum, so testing the sum covers both.
    if (__builtin_expect(native_any_nan(sum, mask), 0)) {
      half_multiply_add_portable(static_cast<const unsigned char*>(a) + 2 * first,
                                 static_cast<const unsigned char*>(b) + 2 * first, s,
                                 out_lanes + 2 * first, n - first < 32 ? n - first : 32);
    } else {
      _mm512_mask_storeu_epi16(out_lanes + 2 * first, mask, _mm512_castph_si512(sum));
    }
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
