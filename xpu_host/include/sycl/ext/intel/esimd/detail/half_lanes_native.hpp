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

// 32 lanes a chunk. The 512-bit forms take their rounding from the instruction (to nearest even),
// where the narrower ones would take MXCSR's. Non-NaN results are the rule's bits; NaN lanes keep
// their operand's payload, which the rule does not, so a chunk with a NaN goes by the rule.
#define XPU_HOST_NATIVE_HALF __attribute__((target("avx512f,avx512bw,avx512vl,avx512fp16")))

constexpr int native_nearest_even = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

inline __mmask32 native_chunk_mask(int count) {
  return count >= 32 ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
}

// The `count` (at most 32) lanes of `s` from lane `first` on, in a 512-bit register whose other
// lanes are zero. Plain loads for 32 and 16 lanes, which the compiler can forward from a plain
// store (a vector then stays in a register from one operation to the next) and the CPU can
// forward too, which it may not do for a masked store; a 256-bit load zero-extends to 512 bits
// in the register, where GCC 12 would cast through memory. Other counts through a mask, which
// touches no lane outside it. (GCC 12's own 256/512-bit conversions leave a variable it then
// warns of.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
XPU_HOST_NATIVE_HALF inline __m512h native_lanes(lane_source s, int first, int count) {
  if (s.broadcast) {
    short lane;
    std::memcpy(&lane, s.first, sizeof lane);
    return _mm512_castsi512_ph(_mm512_set1_epi16(lane));
  }
  const auto* lanes = static_cast<const unsigned char*>(s.first) + 2 * first;
  if (count >= 32) return _mm512_castsi512_ph(_mm512_loadu_si512(lanes));
  if (count == 16) {
    return _mm512_castsi512_ph(
        _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes))));
  }
  return _mm512_castsi512_ph(_mm512_maskz_loadu_epi16(native_chunk_mask(count), lanes));
}

// Stores the first `count` (at most 32) lanes of `v`, as native_lanes loads them.
XPU_HOST_NATIVE_HALF inline void native_store(unsigned char* out, __m512h v, int count) {
  const __m512i bits = _mm512_castph_si512(v);
  if (count >= 32) {
    _mm512_storeu_si512(out, bits);
  } else if (count == 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(bits));
  } else {
    _mm512_mask_storeu_epi16(out, native_chunk_mask(count), bits);
  }
}
#pragma GCC diagnostic pop

// A chunk with a NaN on, by the rule. The lanes come by value, so that the caller's vectors
// never have their address taken and can stay in registers.
[[gnu::cold, gnu::noinline]] XPU_HOST_NATIVE_HALF inline __m512h half_binary_native_by_rule(
    binary_op op, __m512h a, __m512h b) {
  __m512h out;
  half_binary_portable(op, {&a, false}, {&b, false}, &out, 32);
  return out;
}
[[gnu::cold, gnu::noinline]] XPU_HOST_NATIVE_HALF inline __m512h half_multiply_add_native_by_rule(
    __m512h a, __m512h b, std::uint16_t s) {
  __m512h out;
  half_multiply_add_portable(&a, &b, s, &out, 32);
  return out;
}

XPU_HOST_NATIVE_HALF inline bool native_any_nan(__m512h v, __mmask32 mask) {
  return _mm512_mask_cmp_ph_mask(mask, v, v, _CMP_UNORD_Q) != 0;
}

// out = a op b for n lanes. `out` overlaps neither operand.
XPU_HOST_NATIVE_HALF inline void half_binary_native_lanes(binary_op op, lane_source a,
                                                          lane_source b, void* out, int n) {
  auto* out_lanes = static_cast<unsigned char*>(out);
  for (int first = 0; first < n; first += 32) {
    const int count = n - first < 32 ? n - first : 32;
    const __m512h x = native_lanes(a, first, count), y = native_lanes(b, first, count);
    const __m512h r = op == binary_op::add   ? _mm512_add_round_ph(x, y, native_nearest_even)
                      : op == binary_op::sub ? _mm512_sub_round_ph(x, y, native_nearest_even)
                                             : _mm512_mul_round_ph(x, y, native_nearest_even);
    native_store(out_lanes + 2 * first,
                 __builtin_expect(native_any_nan(r, native_chunk_mask(count)), 0)
                     ? half_binary_native_by_rule(op, x, y)
                     : r,
                 count);
  }
}

// out = a + b * s for n lanes, the product rounded before the sum: two instructions, which the
// explicit rounding keeps from being contracted into one fused multiply-add. `out` may be `a`.
XPU_HOST_NATIVE_HALF inline void half_multiply_add_native_lanes(const void* a, const void* b,
                                                                std::uint16_t s, void* out, int n) {
  const lane_source a_lanes{a, false}, b_lanes{b, false}, scale{&s, true};
  auto* out_lanes = static_cast<unsigned char*>(out);
  for (int first = 0; first < n; first += 32) {
    const int count = n - first < 32 ? n - first : 32;
    const __m512h x = native_lanes(a_lanes, first, count), y = native_lanes(b_lanes, first, count);
    const __m512h sum = _mm512_add_round_ph(
        x, _mm512_mul_round_ph(y, native_lanes(scale, 0, count), native_nearest_even),
        native_nearest_even);
    // A NaN product makes a NaN sum, so testing the sum covers both.
    native_store(out_lanes + 2 * first,
                 __builtin_expect(native_any_nan(sum, native_chunk_mask(count)), 0)
                     ? half_multiply_add_native_by_rule(x, y, s)
                     : sum,
                 count);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
