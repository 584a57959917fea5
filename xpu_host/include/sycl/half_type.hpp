#pragma once
// sycl::half: an IEEE 754 binary16 value. Widening to float is exact; narrowing rounds to
// nearest, ties to even, at every magnitude (subnormals included), overflows to infinity from
// 65520 and turns every NaN into the quiet NaN of its sign.
#include <cstdint>
#include <cstring>

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace half_impl {

inline float widen(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  const std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    // Infinity, or a NaN with its payload: a signalling NaN stays signalling.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else {
    // Zero or subnormal: mantissa × 2^-24 is exact and normal in fp32, whatever MXCSR says.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    std::memcpy(&bits, &magnitude, sizeof bits);
    bits |= sign;
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline std::uint16_t narrow(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return sign | 0x7E00u;   // NaN
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;  // 65520 and up: infinity
  if (magnitude >= 0x38800000u) {
    // Normal: rebias the exponent (127 to 15) and round away the 13 low fraction bits; a carry
    // out of the mantissa moves into the exponent.
    const std::uint32_t rebiased = magnitude - 0x38000000u;
    return sign | static_cast<std::uint16_t>((rebiased + 0xFFFu + ((rebiased >> 13) & 1u)) >> 13);
  }
  if (magnitude < 0x33000000u) return sign;  // below 2^-25: zero
  // Subnormal: the value counted in units of 2^-24, rounded to nearest even; 2^-25 itself is a
  // tie and rounds to zero, the largest values round up to the smallest normal, 0x0400.
  const std::uint32_t significand = (magnitude & 0x7FFFFFu) | 0x800000u;
  const std::uint32_t shift = 126 - (magnitude >> 23);  // 14 to 24
  const std::uint32_t units = significand >> shift;
  const std::uint32_t rest = significand & ((1u << shift) - 1);
  const std::uint32_t tie = 1u << (shift - 1);
  return sign | static_cast<std::uint16_t>(units + (rest > tie || (rest == tie && (units & 1u))));
}

class half {
 public:
  // Uninitialised like any scalar, so that vectors of halves are not filled on creation.
  half() = default;
  half(float value) : bits_(narrow(value)) {}
  operator float() const { return widen(bits_); }

 private:
  std::uint16_t bits_;
};

static_assert(sizeof(half) == 2, "half is stored as its 16 bits");

}  // namespace half_impl
}  // namespace detail

using half = detail::half_impl::half;

}  // namespace _V1
}  // namespace sycl
