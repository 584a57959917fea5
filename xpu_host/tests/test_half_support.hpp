#pragma once
// What the half and lane-path tests share: bit access, an independent reference rounding, and
// the lane-arithmetic paths this CPU can run.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>
#include <sycl/half_type.hpp>
#include <vector>

#include "half_lane_paths.hpp"

namespace half_test {

inline std::uint16_t bits_of(sycl::half h) {
  std::uint16_t bits;
  std::memcpy(&bits, &h, sizeof bits);
  return bits;
}

inline sycl::half from_bits(std::uint16_t bits) {
  sycl::half h;
  std::memcpy(static_cast<void*>(&h), &bits, sizeof bits);
  return h;
}

inline std::uint32_t float_bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline float float_from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The value of a finite pattern, from its fields.
inline double value_of(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  const double magnitude =
      exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

// Rounds x to the nearest half by searching the sorted values of all finite patterns, with
// 65536 standing for infinity; a tie goes to the even pattern. Knows nothing of bit tricks.
inline std::uint16_t reference_round(double x) {
  if (std::isnan(x)) return std::signbit(x) ? 0xFE00 : 0x7E00;
  static const std::vector<double> values = [] {
    std::vector<double> v;
    for (std::uint16_t h = 0; h < 0x7C00; ++h) v.push_back(value_of(h));
    v.push_back(65536.0);
    return v;
  }();
  const std::uint16_t sign = std::signbit(x) ? 0x8000 : 0;
  const double magnitude = std::fabs(x);
  if (magnitude >= 65536.0) return sign | 0x7C00;
  const auto upper = std::lower_bound(values.begin(), values.end(), magnitude);
  const auto above = static_cast<std::uint16_t>(upper - values.begin());
  if (*upper == magnitude) return sign | above;
  const std::uint16_t below = above - 1;
  const double to_below = magnitude - values[below], to_above = values[above] - magnitude;
  if (to_below != to_above) return sign | (to_below < to_above ? below : above);
  return sign | (below % 2 == 0 ? below : above);
}

struct lane_path {
  std::string name;
  sycl::ext::intel::esimd::detail::half_binary_fn run;
};

// The portable path, and each vector path this CPU has.
inline std::vector<lane_path> available_paths() {
  namespace d = sycl::ext::intel::esimd::detail;
  std::vector<lane_path> paths{{"portable", d::half_binary_portable}};
  if (d::cpu_has_f16c()) paths.push_back({"f16c", d::half_binary_f16c});
  if (d::cpu_has_avx512()) paths.push_back({"avx512", d::half_binary_avx512});
  if (d::cpu_has_native_half()) paths.push_back({"native", d::half_binary_native});
  // What code built on the headers runs: compiled in where it is compiled for a vector unit.
  paths.push_back({"inline", d::half_binary_inline});
  return paths;
}

struct multiply_add_path {
  std::string name;
  sycl::ext::intel::esimd::detail::half_multiply_add_fn run;
};

// The fused multiply-add paths this CPU can run.
inline std::vector<multiply_add_path> available_multiply_add_paths() {
  namespace d = sycl::ext::intel::esimd::detail;
  std::vector<multiply_add_path> paths{{"portable", d::half_multiply_add_portable}};
  if (d::cpu_has_f16c()) paths.push_back({"f16c", d::half_multiply_add_f16c});
  if (d::cpu_has_native_half()) paths.push_back({"native", d::half_multiply_add_native});
  // What code built on the headers runs: compiled in where it is compiled for a vector unit.
  paths.push_back({"inline", d::half_multiply_add_inline});
  return paths;
}

// Random patterns, with the special classes far more often than chance would give them.
inline std::vector<std::uint16_t> random_lanes(std::mt19937& gen, int n) {
  static const std::uint16_t specials[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x7BFF,
                                           0x7C00, 0xFC00, 0x7C01, 0x7E00, 0xFE00, 0x7FFF,
                                           0xFD55, 0x3C00, 0x8001, 0x0200};
  std::uniform_int_distribution<int> kind(0, 3), special(0, 15);
  std::uniform_int_distribution<std::uint32_t> any(0, 0xFFFF), subnormal(0, 0x3FF);
  std::vector<std::uint16_t> lanes(n);
  for (std::uint16_t& h : lanes) {
    switch (kind(gen)) {
      case 0:
        h = specials[special(gen)];
        break;
      case 1:
        h = static_cast<std::uint16_t>((any(gen) & 0x8000) | subnormal(gen));
        break;
      default:
        h = static_cast<std::uint16_t>(any(gen));
    }
  }
  return lanes;
}

// MXCSR with some flags set, for the life of the object.
class mxcsr_with {
 public:
  explicit mxcsr_with(unsigned flags) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flags); }
  ~mxcsr_with() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

// Flush to zero and denormals are zero, as PyTorch's flush-denormal switch sets them.
constexpr unsigned denormals_flushed = 0x8040;

}  // namespace half_test
