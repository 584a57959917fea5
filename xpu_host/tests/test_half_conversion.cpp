// sycl::half conversions: exact widening, and narrowing that rounds to nearest even at every
// magnitude, subnormals included.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <sycl/half_type.hpp>
#include <vector>

#include "test_half_support.hpp"

namespace {

using half_test::bits_of;
using half_test::float_bits;
using half_test::float_from_bits;
using half_test::from_bits;
using half_test::reference_round;
using half_test::value_of;

// An all-ones exponent alone is not enough: 0x7C00 and 0xFC00 have it with a zero fraction and are
// the infinities, which the round-trip test must still cover.
bool is_nan_pattern(std::uint32_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

// Results are compared as bits because a float comparison would take -0 for +0 and could never
// match a NaN.
std::uint16_t narrowed(float f) { return bits_of(sycl::half(f)); }

TEST(HalfWidening, EveryPatternWidensExactly) {
  // The counter is wider than a half: a 16-bit one would wrap from 0xFFFF to 0 and the loop would
  // not end.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const float f = from_bits(static_cast<std::uint16_t>(h));
    // These patterns are checked by bits, since a NaN is unequal even to itself and value_of
    // handles finite patterns alone.
    if ((h & 0x7C00) == 0x7C00) {
      // Infinities and NaNs keep sign and payload: a signalling NaN stays signalling.
      EXPECT_EQ(float_bits(f), ((h & 0x8000) << 16) | 0x7F800000u | ((h & 0x3FF) << 13)) << h;
    } else {
      EXPECT_EQ(f, value_of(static_cast<std::uint16_t>(h))) << h;
      // The value check cannot tell the zeros apart, so 0x8000 needs its sign checked separately.
      EXPECT_EQ(std::signbit(f), (h & 0x8000) != 0) << h;
    }
  }
}

TEST(HalfNarrowing, EveryPatternButNanRoundTrips) {
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    if (!is_nan_pattern(h)) {
      EXPECT_EQ(narrowed(from_bits(static_cast<std::uint16_t>(h))), h) << h;
    }
  }
}

TEST(HalfNarrowing, EveryNanBecomesTheQuietNanOfItsSign) {
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    if (is_nan_pattern(h)) {
      // The payload is dropped and the sign kept: 0x7C01 gives 0x7E00, and 0xFD55 gives 0xFE00.
      EXPECT_EQ(narrowed(from_bits(static_cast<std::uint16_t>(h))), (h & 0x8000) | 0x7E00) << h;
    }
  }
  // A widened half NaN has its low 13 fraction bits clear, so these payloads add floats the loop
  // above cannot reach. With 0x1, plain truncation of the fraction would leave 0x7C00, an
  // infinity.
  for (std::uint32_t payload : {0x1u, 0x400000u, 0x7FFFFFu, 0x2345u}) {
    EXPECT_EQ(narrowed(float_from_bits(0x7F800000u | payload)), 0x7E00) << payload;
    EXPECT_EQ(narrowed(float_from_bits(0xFF800000u | payload)), 0xFE00) << payload;
  }
}

// Floats a few steps either side of every half value and of every midpoint between neighbours
// (65520 among them), both signs.
TEST(HalfNarrowing, AgreesWithReferenceAroundEveryBoundary) {
  for (std::uint16_t h = 0; h < 0x7C00; ++h) {
    // Ascending patterns have ascending values, so h + 1 is the neighbour above. After 0x7BFF
    // comes infinity, for which 65536 stands in, making the last midpoint (65504 + 65536) / 2 =
    // 65520.
    const double next = h + 1 < 0x7C00 ? value_of(h + 1) : 65536.0;
    for (const double center : {value_of(h), (value_of(h) + next) / 2}) {
      const float c = static_cast<float>(center);
      ASSERT_EQ(c, center) << "every half value and midpoint is a float";
      float below = c, above = c;
      // Step 0 tests the centre itself, and the next three steps test three floats on each side of
      // it.
      for (int step = 0; step < 4; ++step) {
        for (const float f : {below, above, -below, -above}) {
          ASSERT_EQ(narrowed(f), reference_round(f)) << std::hexfloat << f;
        }
        // Stepping toward zero stops at zero, so around h = 0 this stays 0 and the negated values
        // cover the other side.
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, INFINITY);
      }
    }
  }
}

TEST(HalfNarrowing, AgreesWithReferenceOnRandomFloats) {
  std::mt19937 gen(7);
  // Exponents spread over the range where halves differ, and every float pattern now and then.
  std::uniform_int_distribution<std::uint32_t> exponent(95, 145), fraction(0, 0x7FFFFF), any_bits;
  for (int i = 0; i < 1000000; ++i) {
    // Three draws in four build sign, exponent and fraction separately. Biased exponents 95 to 145
    // mean 2^-32 up to just under 2^19, reaching past both 2^-25, where results become zero, and
    // 65520, where they become infinity.
    const std::uint32_t bits =
        i % 4 == 0 ? any_bits(gen)
                   : (any_bits(gen) & 0x80000000u) | (exponent(gen) << 23) | fraction(gen);
    const float f = float_from_bits(bits);
    ASSERT_EQ(narrowed(f), reference_round(f)) << std::hex << bits;
  }
}

struct narrowing_case {
  // Used as the test name's suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  float value;
  std::uint16_t expected;
};

class HalfNarrowingCase : public testing::TestWithParam<narrowing_case> {};

TEST_P(HalfNarrowingCase, GivesItsPattern) {
  EXPECT_EQ(narrowed(GetParam().value), GetParam().expected) << std::hexfloat << GetParam().value;
}

// Near the bottom of the range, counting in units of 2^-24 gives the expected pattern directly, as
// subnormals and the lowest normal binade share that spacing. The smallest normal is 1024 units,
// so its tie case is 1025.5 and goes to the even 1026, 0x0402. The binade's top is 2047.5, giving
// 2048, 0x0800, and 2^-14 - 2^-26 is 1023.75, which carries into the exponent as 0x0400.
INSTANTIATE_TEST_SUITE_P(
    Edges, HalfNarrowingCase,
    testing::Values(narrowing_case{"largest_finite", 65504.0f, 0x7BFF},
                    narrowing_case{"below_the_overflow_tie", 65519.0f, 0x7BFF},
                    narrowing_case{"overflow_tie_rounds_to_infinity", 65520.0f, 0x7C00},
                    narrowing_case{"largest_float_is_infinity", FLT_MAX, 0x7C00},
                    narrowing_case{"negative_infinity", -INFINITY, 0xFC00},
                    narrowing_case{"tie_above_one_rounds_to_even", 1.0f + 0x1p-11f, 0x3C00},
                    narrowing_case{"tie_above_odd_mantissa_rounds_up", 1.0f + 3 * 0x1p-11f, 0x3C02},
                    narrowing_case{"negative_zero", -0.0f, 0x8000},
                    narrowing_case{"smallest_normal_plus_three_quarters_ulp_rounds_not_truncates",
                                   0x1p-14f + 0.75f * 0x1p-24f, 0x0401},
                    narrowing_case{"smallest_normal_tie_rounds_not_truncates",
                                   0x1p-14f * (1 + 3 * 0x1p-11f), 0x0402},
                    narrowing_case{"top_of_lowest_normal_binade_tie_rounds_not_truncates",
                                   (2 - 0x1p-11f) * 0x1p-14f, 0x0800},
                    narrowing_case{"one_and_a_half_subnormal_ulps_rounds_not_truncates",
                                   1.5f * 0x1p-24f, 0x0002},
                    narrowing_case{"negative_one_and_a_half_subnormal_ulps_rounds_not_truncates",
                                   -1.5f * 0x1p-24f, 0x8002},
                    narrowing_case{"just_below_smallest_subnormal_rounds_not_truncates",
                                   0.999f * 0x1p-24f, 0x0001},
                    narrowing_case{"half_the_smallest_subnormal_ties_to_zero", 0x1p-25f, 0x0000},
                    narrowing_case{"just_above_half_the_smallest_subnormal", 0x1.000002p-25f,
                                   0x0001},
                    narrowing_case{"largest_subnormal_rounds_up_to_smallest_normal",
                                   0x1p-14f - 0x1p-26f, 0x0400},
                    narrowing_case{"float_subnormal_is_negative_zero", -FLT_TRUE_MIN, 0x8000}),
    [](const testing::TestParamInfo<narrowing_case>& info) { return info.param.name; });

}  // namespace
