// fp16 arithmetic of simd<half, N>: each operation rounds once to nearest even, subnormals
// included, through the public operators and through every lane path.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sycl/ext/intel/esimd.hpp>

#include "test_half_support.hpp"

namespace {

namespace esimd = sycl::ext::intel::esimd;
using esimd::detail::binary_op;
using half_test::bits_of;
using half_test::from_bits;
using half_test::reference_round;
using half_test::value_of;

// Checks half addition, subtraction and multiplication against exact 16-bit patterns. Each
// hand-picked case goes through the public simd operators on 16 lanes and then, one lane at a
// time, through every entry of available_paths, so all routes must agree on the same bits. A
// random test then compares those paths with double arithmetic rounded once by reference_round.
// Comparing patterns rather than values makes the sign of zero and the sign and payload of a NaN
// count.
struct arithmetic_case {
  // Also becomes the test's name, so it may hold only letters, digits and underscores and must be
  // unique within its suite.
  const char* name;
  std::uint16_t a;
  binary_op op;
  std::uint16_t b;
  std::uint16_t expected;
};

// Through the operators, a + b with the case in every lane of two 16-lane vectors.
std::uint16_t through_operators(const arithmetic_case& c) {
  const esimd::simd<sycl::half, 16> a(from_bits(c.a)), b(from_bits(c.b));
  // Anything other than add or sub is taken as a multiplication.
  const esimd::simd<sycl::half, 16> r = c.op == binary_op::add   ? a + b
                                        : c.op == binary_op::sub ? a - b
                                                                 : a * b;
  // Once all lanes are known to match lane 0, its pattern can stand for the whole vector.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(bits_of(r[i]), bits_of(r[0])) << "lane " << i;
  return bits_of(r[0]);
}

class HalfArithmeticCase : public testing::TestWithParam<arithmetic_case> {};

TEST_P(HalfArithmeticCase, GivesItsPatternOnEveryPath) {
  const arithmetic_case& c = GetParam();
  EXPECT_EQ(through_operators(c), c.expected) << "operators";
  for (const half_test::lane_path& path : half_test::available_paths()) {
    std::uint16_t r = 0;
    // r has room for one half, which matches the lane count of 1. Using EXPECT below lets the
    // remaining paths still run and report after one of them fails.
    path.run(c.op, {&c.a, false}, {&c.b, false}, &r, 1);
    EXPECT_EQ(r, c.expected) << path.name;
  }
}

// Short names let a table row read as operand, operation, operand, result.
constexpr binary_op add = binary_op::add, sub = binary_op::sub, mul = binary_op::mul;

// Subnormals are multiples of 2^-24. In the first case 2^-12 * 1.5 * 2^-12 is 1.5 such units, a
// tie that goes to the even 0x0002, where truncating would give 0x0001. In the overflow tie, 1008
// * 65 = 65520 lies midway between 65504 and 65536 and becomes infinity. Infinity times zero gives
// the negative quiet NaN 0xFE00, while a NaN operand passes on its sign but not its payload, the
// left one first.
INSTANTIATE_TEST_SUITE_P(
    Products, HalfArithmeticCase,
    testing::Values(
        arithmetic_case{"tiny_normals_to_subnormal_tie_rounds_not_truncates", 0x0C00, mul, 0x0E00,
                        0x0002},
        arithmetic_case{"tiny_normals_to_smallest_subnormal", 0x0C00, mul, 0x0C00, 0x0001},
        arithmetic_case{"smallest_subnormal_by_one_and_a_half_rounds_not_truncates", 0x0001, mul,
                        0x3E00, 0x0002},
        arithmetic_case{"largest_subnormal_by_just_above_one_rounds_not_truncates", 0x03FF, mul,
                        0x3C01, 0x0400},
        arithmetic_case{"smallest_subnormal_by_three_quarters_rounds_not_truncates", 0x0001, mul,
                        0x3A00, 0x0001},
        arithmetic_case{"smallest_subnormal_by_a_half_ties_to_zero", 0x0001, mul, 0x3800, 0x0000},
        arithmetic_case{"just_above_one_by_lowest_normal_rounds_not_truncates", 0x3C01, mul, 0x0601,
                        0x0603},
        arithmetic_case{"lowest_normal_by_one_and_a_half_tie_rounds_not_truncates", 0x0401, mul,
                        0x3E00, 0x0602},
        arithmetic_case{"three_subnormal_ulps_by_a_half_rounds_not_truncates", 0x0003, mul, 0x3800,
                        0x0002},
        arithmetic_case{"smallest_normal_by_just_below_a_half_rounds_not_truncates", 0x0400, mul,
                        0x37FF, 0x0200},
        arithmetic_case{"lowest_normal_binade_rounds_not_truncates", 0x0703, mul, 0x3903, 0x0465},
        arithmetic_case{"tie_to_even_mantissa", 0x3E00, mul, 0x3C01, 0x3E02},
        arithmetic_case{"overflow_to_infinity", 0x5C00, mul, 0x5C00, 0x7C00},
        arithmetic_case{"overflow_tie_to_infinity", 0x63E0, mul, 0x5410, 0x7C00},
        arithmetic_case{"largest_finite_by_just_above_one", 0x7BFF, mul, 0x3C01, 0x7C00},
        arithmetic_case{"largest_finite_exactly", 0x5BFF, mul, 0x5C00, 0x7BFF},
        arithmetic_case{"negative_by_positive_zero", 0xBC00, mul, 0x0000, 0x8000},
        arithmetic_case{"infinity_by_zero_is_negative_nan", 0x7C00, mul, 0x0000, 0xFE00},
        arithmetic_case{"nan_payload_is_dropped", 0x7E01, mul, 0x3C00, 0x7E00},
        arithmetic_case{"left_nan_sign_first", 0xFE01, mul, 0x7D00, 0xFE00},
        arithmetic_case{"right_nan_sign_when_left_is_a_number", 0x3C00, mul, 0x7D00, 0x7E00}),
    [](const testing::TestParamInfo<arithmetic_case>& info) { return info.param.name; });

// Near 65504 halves are 32 apart, so adding 16 is a tie that overflows, while 0x4BFF, just under
// 16, leaves the value unchanged. From 2048 they are 2 apart: 2049 ties down to 0x6800 and 2051
// ties up to 2052, 0x6802. Names may repeat those of the products because the suite prefix keeps
// them apart.
INSTANTIATE_TEST_SUITE_P(
    Sums, HalfArithmeticCase,
    testing::Values(arithmetic_case{"overflow_to_infinity", 0x7BFF, add, 0x4C00, 0x7C00},
                    arithmetic_case{"just_below_overflow", 0x7BFF, add, 0x4BFF, 0x7BFF},
                    arithmetic_case{"half_ulp_below_overflow", 0x7BFF, add, 0x4800, 0x7BFF},
                    arithmetic_case{"tie_to_even_stays", 0x3C00, add, 0x1000, 0x3C00},
                    arithmetic_case{"tie_to_even_rounds_up", 0x3C01, add, 0x1000, 0x3C02},
                    arithmetic_case{"big_plus_one_ties_to_even", 0x6800, add, 0x3C00, 0x6800},
                    arithmetic_case{"big_plus_three", 0x6800, add, 0x4200, 0x6802},
                    arithmetic_case{"subnormals_carry_into_normal", 0x03FF, add, 0x0001, 0x0400},
                    arithmetic_case{"cancellation_is_positive_zero", 0x3C00, add, 0xBC00, 0x0000},
                    arithmetic_case{"positive_plus_negative_zero", 0x0000, add, 0x8000, 0x0000},
                    arithmetic_case{"negative_zeros_stay_negative", 0x8000, add, 0x8000, 0x8000},
                    arithmetic_case{"opposite_infinities_are_negative_nan", 0x7C00, add, 0xFC00,
                                    0xFE00},
                    arithmetic_case{"signalling_nan_becomes_quiet", 0x7C01, add, 0x3C00, 0x7E00},
                    arithmetic_case{"difference_of_equal_infinities_is_negative_nan", 0x7C00, sub,
                                    0x7C00, 0xFE00},
                    arithmetic_case{"difference_ties_to_even", 0x3C00, sub, 0x0C00, 0x3C00},
                    arithmetic_case{"difference_keeps_left_nan_sign", 0xFD00, sub, 0x7E00, 0xFE00}),
    [](const testing::TestParamInfo<arithmetic_case>& info) { return info.param.name; });

// Any two finite halves: the exact sum, difference and product (exact in double) rounded once.
TEST(HalfArithmetic, EveryOperationIsTheExactResultRoundedOnce) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<std::uint32_t> pattern(0, 0xFFFF);
  // Draws again until the exponent field is not all ones, which drops infinities and NaNs, about
  // one pattern in 32. Their results follow the NaN rules covered by the tables, which rounding a
  // double would not check.
  const auto finite = [&] {
    for (;;) {
      const auto h = static_cast<std::uint16_t>(pattern(gen));
      if ((h & 0x7C00) != 0x7C00) return h;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    // Every pattern is equally likely, so the two exponents are often far apart, and overflow,
    // subnormal results and sums that barely change an operand all turn up among the 200000 pairs.
    const std::uint16_t a = finite(), b = finite();
    const double x = value_of(a), y = value_of(b);
    for (const half_test::lane_path& path : half_test::available_paths()) {
      // The exact results are taken in double: a sum or difference of finite halves needs at most
      // 41 bits and a product 22, both within its 53. The rounding to half is therefore the only
      // one.
      for (const auto& [op, exact] :
           {std::pair{add, x + y}, std::pair{sub, x - y}, std::pair{mul, x * y}}) {
        std::uint16_t r;
        path.run(op, {&a, false}, {&b, false}, &r, 1);
        // A zero result has the sign IEEE gives it, which double arithmetic shares.
        ASSERT_EQ(r, reference_round(exact))
            << path.name << " " << std::hex << a << " op" << static_cast<int>(op) << " " << b;
      }
    }
  }
}

}  // namespace
