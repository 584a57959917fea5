// The fused multiply-add gives the bits of a multiply then an add, on every path and against
// every lane-arithmetic path: NaN, infinity, subnormal and overflowing lanes, whole and partial
// chunks, in place or not, whatever MXCSR's flags say.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <random>
#include <vector>

#include "test_half_support.hpp"

namespace {

using sycl::ext::intel::esimd::detail::binary_op;

// a + b * s, each operation done apart on one lane-arithmetic path.
std::vector<std::uint16_t> apart(const half_test::lane_path& path,
                                 const std::vector<std::uint16_t>& a,
                                 const std::vector<std::uint16_t>& b, std::uint16_t s) {
  const int n = static_cast<int>(a.size());
  std::vector<std::uint16_t> product(n), sum(n);
  path.run(binary_op::mul, {b.data(), false}, {&s, true}, product.data(), n);
  path.run(binary_op::add, {a.data(), false}, {product.data(), false}, sum.data(), n);
  return sum;
}

void expect_fused_agrees(std::uint32_t seed) {
  std::mt19937 gen(seed);
  const auto lane_paths = half_test::available_paths();
  for (const int n : {1, 7, 8, 9, 15, 16, 17, 33}) {
    for (int trial = 0; trial < 300; ++trial) {
      const std::vector<std::uint16_t> a = half_test::random_lanes(gen, n);
      const std::vector<std::uint16_t> b = half_test::random_lanes(gen, n);
      const std::uint16_t s = half_test::random_lanes(gen, 1)[0];
      const std::vector<std::uint16_t> expected = apart(lane_paths[0], a, b, s);
      for (const auto& path : lane_paths) {
        ASSERT_EQ(apart(path, a, b, s), expected) << path.name << " n=" << n;
      }
      for (const auto& path : half_test::available_multiply_add_paths()) {
        std::vector<std::uint16_t> out(n + 1, 0xAAAA);  // the lane after n must stay untouched
        path.run(a.data(), b.data(), s, out.data(), n);
        ASSERT_EQ(out[n], 0xAAAA) << path.name << " wrote past lane " << n;
        out.pop_back();
        ASSERT_EQ(out, expected) << path.name << " n=" << n << " s=" << s;
        std::vector<std::uint16_t> in_place = a;
        path.run(in_place.data(), b.data(), s, in_place.data(), n);
        ASSERT_EQ(in_place, expected) << path.name << " in place, n=" << n << " s=" << s;
      }
    }
  }
}

TEST(HalfMultiplyAdd, AgreesWithMultiplyThenAddOnRandomLanes) { expect_fused_agrees(11); }

TEST(HalfMultiplyAdd, AgreesWithMultiplyThenAddWithDenormalsFlushedInMxcsr) {
  const half_test::mxcsr_with flags(half_test::denormals_flushed);
  expect_fused_agrees(12);
}

TEST(HalfMultiplyAdd, AgreesWithMultiplyThenAddWithRoundingTowardZeroInMxcsr) {
  const half_test::mxcsr_with flags(_MM_ROUND_TOWARD_ZERO);
  expect_fused_agrees(13);
}

// Each lane of `a` added to b * s: the product is rounded before the sum, never kept in fp32,
// and a NaN takes the sign the rule gives it at each of the two steps.
TEST(HalfMultiplyAdd, RoundsTheProductFirstAndKeepsTheNanRule) {
  struct lane_case {
    std::uint16_t a, b, s, expected;
  };
  const lane_case cases[] = {
      // (1 + 2^-10)(1 - 2^-11) 2^-11 rounds down to 2^-11, and 1 + 2^-11 is a tie to even;
      // unrounded, the product would lift the sum to 0x3C01.
      {0x3C00, 0x3C01, 0x0FFF, 0x3C00},
      // 2^-25 rounds to zero, so the sum stays 2^-24; unrounded it would be a tie up to 0x0002.
      {0x0001, 0x0001, 0x3800, 0x0001},
      {0x7BFF, 0x5BFF, 0x5BFF, 0x7C00},  // the product overflows to infinity
      {0xFC00, 0x7C00, 0x3C00, 0xFE00},  // -inf + inf is invalid: negative quiet NaN
      {0x7C01, 0xFE00, 0x3C00, 0x7E00},  // a NaN addend wins over a NaN product
      {0x3C00, 0xFD55, 0x7E00, 0xFE00},  // the NaN of the lane, not of the scalar
      {0x3C00, 0x7C00, 0x0000, 0xFE00},  // inf * 0 is invalid: negative quiet NaN
  };
  for (const auto& path : half_test::available_multiply_add_paths()) {
    for (const lane_case& c : cases) {
      // Sixteen lanes, so that the case goes through the vector chunks, not the tail.
      const std::vector<std::uint16_t> a(16, c.a), b(16, c.b);
      std::vector<std::uint16_t> out(16);
      path.run(a.data(), b.data(), c.s, out.data(), 16);
      EXPECT_EQ(out, std::vector<std::uint16_t>(16, c.expected))
          << path.name << std::hex << " a=" << c.a << " b=" << c.b << " s=" << c.s;
    }
  }
}

// Every half times scales that put products at the edges of the half range: below, at and
// just under 2^-14 (where rounding changes quantum), ties, and just under and over 65504.
TEST(HalfMultiplyAdd, AgreesWithThePortablePathForEveryHalfAtTheRangeEdges) {
  namespace d = sycl::ext::intel::esimd::detail;
  std::vector<std::uint16_t> b(65536);
  for (std::uint32_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint16_t>(i);
  const int n = static_cast<int>(b.size());
  for (const std::uint16_t s : {0x3C00, 0x3C01, 0x3BFF, 0x3800, 0x0400, 0x0401, 0x03FF, 0x0001,
                                0x1400, 0x1BFF, 0x7BFF, 0x5C00, 0x5BFF, 0x4000, 0x8000, 0xBC01}) {
    for (const std::uint16_t addend : {0x0000, 0x8000, 0x0400, 0x3C00, 0xFBFF}) {
      const std::vector<std::uint16_t> a(b.size(), addend);
      std::vector<std::uint16_t> expected(b.size());
      d::half_multiply_add_portable(a.data(), b.data(), s, expected.data(), n);
      for (const auto& path : half_test::available_multiply_add_paths()) {
        std::vector<std::uint16_t> out(b.size());
        path.run(a.data(), b.data(), s, out.data(), n);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], expected[i])
              << path.name << std::hex << " a=" << addend << " b=" << i << " s=" << s;
        }
      }
    }
  }
}

}  // namespace
