// simd vectors and simd_view regions: lanes read and written in place, views of views and of
// other element types, operators on any mix of them, and faults for lanes outside a vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sycl/ext/intel/esimd.hpp>
#include <tuple>
#include <vector>

#include "test_half_support.hpp"

namespace {

namespace esimd = sycl::ext::intel::esimd;
using half_test::bits_of;
using half_test::from_bits;
using half_test::reference_round;
using half_test::value_of;

// Fills vectors with known lanes, reads, writes or adds them through views and operators, and
// compares each result lane by lane with values worked out separately. Layout tests use integers
// whose lane number is their value, so a misplaced lane shows at once. Arithmetic tests compare
// halves as 16-bit patterns against sums and products rounded by reference_round. Random inputs
// come from generators with fixed seeds, so a failing trial repeats. The last test checks which
// lane indices and regions fault.
template <int N>
esimd::simd<std::uint32_t, N> numbered(std::uint32_t first = 0) {
  esimd::simd<std::uint32_t, N> v;
  for (int i = 0; i < N; ++i) v[i] = first + static_cast<std::uint32_t>(i);
  return v;
}

// Either sign, magnitudes below 2 down to the subnormals: sums of a hundred products of them
// stay finite, and many products are rounded among the subnormals.
template <int N>
esimd::simd<sycl::half, N> random_small_halves(std::mt19937& gen) {
  // Exponent field 15 gives magnitudes from 1 up to 2, and field 0 gives zeros and subnormals.
  // Each product is below 4, so the 86 products summed further down stay below 344, far from the
  // largest half, 65504.
  std::uniform_int_distribution<std::uint32_t> sign(0, 1), exponent(0, 15), mantissa(0, 0x3FF);
  esimd::simd<sycl::half, N> v;
  for (int i = 0; i < N; ++i) {
    v[i] = from_bits(
        static_cast<std::uint16_t>(sign(gen) << 15 | exponent(gen) << 10 | mantissa(gen)));
  }
  return v;
}

// Finite halves are multiples of 2^-24 below 2^16, so their sum fits in the 53 bits of a double
// and reference_round does the only rounding.
std::uint16_t reference_add(std::uint16_t a, std::uint16_t b) {
  return reference_round(value_of(a) + value_of(b));
}

// Two 11-bit significands give a product of at most 22 bits, so this too is rounded just once.
std::uint16_t reference_mul(std::uint16_t a, std::uint16_t b) {
  return reference_round(value_of(a) * value_of(b));
}

TEST(SimdVector, BroadcastsLaneWritesAndCopies) {
  esimd::simd<sycl::half, 16> v = sycl::half(1.5f);
  v[3] = sycl::half(-2.0f);
  std::uint16_t out[16];
  v.copy_to(reinterpret_cast<sycl::half*>(out));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i == 3 ? 0xC000 : 0x3E00) << i;
  // 0x7C00 is infinity. Changing one word before copying back shows that copy_from replaces lane
  // 15, while lane 14 must keep 1.5.
  out[15] = 0x7C00;
  v.copy_from(reinterpret_cast<const sycl::half*>(out));
  EXPECT_EQ(bits_of(v[15]), 0x7C00);
  EXPECT_EQ(bits_of(v[14]), 0x3E00);
}

TEST(SimdView, StridedRegionReadsAndWritesOnlyItsLanes) {
  esimd::simd<std::uint32_t, 32> v = numbered<32>();
  auto odd = v.select<8, 2>(3);  // lanes 3, 5, ..., 17
  // Converting to a vector copies the lanes out, whereas `odd` itself stays a view: the assignment
  // below lands in v.
  const esimd::simd<std::uint32_t, 8> read = odd;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read[i], 3u + 2 * i);
  odd = numbered<8>(100);
  for (int i = 0; i < 32; ++i) {
    // The even lanes between the selected ones must keep their numbers as well as those on either
    // side. Lane 17 is the last written and gets 100 + (17 - 3) / 2 = 107.
    const bool in_region = i >= 3 && i <= 17 && i % 2 == 1;
    EXPECT_EQ(v[i], in_region ? 100u + (i - 3) / 2 : static_cast<std::uint32_t>(i)) << i;
  }
}

TEST(SimdView, RegionOfARegionAddressesTheVector) {
  esimd::simd<std::uint32_t, 64> v = numbered<64>();
  // Offsets and strides compose: the start is 8 + 2 * 1 = 10 and the stride 2 * 3 = 6. The middle
  // view is a temporary that is gone after this line, so `inner` has to address v by itself.
  auto inner = v.select<16, 2>(8).select<4, 3>(1);  // lanes 10, 16, 22, 28
  EXPECT_EQ(inner[3], 28u);
  inner = esimd::simd<std::uint32_t, 4>(7u);
  for (int lane : {10, 16, 22, 28}) EXPECT_EQ(v[lane], 7u) << lane;
  // Lane 12 belongs to the outer region but not to the inner one, so it must be untouched.
  EXPECT_EQ(v[12], 12u);
}

TEST(SimdView, BitCastViewShowsTheSameBytes) {
  esimd::simd<sycl::half, 8> v;
  for (int i = 0; i < 8; ++i) v[i] = from_bits(static_cast<std::uint16_t>(0x3C00 + i));
  auto words = v.bit_cast_view<std::uint32_t>();
  EXPECT_EQ(words[1], 0x3C033C02u);  // lane 2 in the low half, lane 3 in the high half
  // Words 2 and 3 cover lanes 4 to 7. The low half, 0xFC00, goes to the even lanes and the high
  // half, 0x7C00, to the odd ones.
  words.select<2, 1>(2) = esimd::simd<std::uint32_t, 2>(0x7C00FC00u);
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t expected = i < 4 || i > 7 ? 0x3C00 + i : (i % 2 ? 0x7C00 : 0xFC00);
    EXPECT_EQ(bits_of(v[i]), expected) << i;
  }
  // And back: a view of the view as halves.
  EXPECT_EQ(bits_of(words.bit_cast_view<sycl::half>()[7]), 0x7C00);
}

TEST(SimdView, AssignmentAndPlusEqualsReadTheWholeRightSideFirst) {
  esimd::simd<std::uint32_t, 64> v = numbered<64>();
  // Lane i becomes i + (i - 16). Adding in place in ascending order would go wrong from lane 33,
  // which would add the new lane 17 (18) instead of the old one (17) and give 51 rather than 50.
  v.select<32, 1>(16) += v.select<32, 1>(0);  // the regions overlap in lanes 16 to 31
  for (int i = 16; i < 48; ++i) EXPECT_EQ(v[i], static_cast<std::uint32_t>(2 * i - 16)) << i;
  v = numbered<64>();
  // A plain ascending copy would put 0 in lane 16, because lane 8 would already be overwritten;
  // the right value is 8.
  v.select<32, 1>(8) = v.select<32, 1>(0);
  for (int i = 8; i < 40; ++i) EXPECT_EQ(v[i], static_cast<std::uint32_t>(i - 8)) << i;
}

TEST(SimdOperators, MixVectorsViewsAndScalarsInOperandOrder) {
  const esimd::simd<std::uint32_t, 8> a = numbered<8>(10);
  esimd::simd<std::uint32_t, 16> b = numbered<16>();
  const esimd::simd<std::uint32_t, 8> strided = b.select<8, 2>(1);
  const std::uint32_t three = 3;
  // Subtraction is used both ways round because it exposes swapped operands: lane 0 is 10 - 1 = 9
  // one way, and wraps to 2^32 - 9 the other way, as unsigned lanes do.
  const esimd::simd<std::uint32_t, 8> results[] = {a - b.select<8, 2>(1), b.select<8, 2>(1) - a,
                                                   a - three, three * b.select<8, 1>(8), a + a};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(results[0][i], a[i] - strided[i]) << i;
    EXPECT_EQ(results[1][i], strided[i] - a[i]) << i;
    EXPECT_EQ(results[2][i], a[i] - 3) << i;
    EXPECT_EQ(results[3][i], 3 * (8u + i)) << i;
    EXPECT_EQ(results[4][i], 2 * a[i]) << i;
  }
}

// The kernels' step: each product rounded, then each sum, in this order, for every lane.
TEST(SimdOperators, MultiplyAccumulateRoundsEveryOperationInOrder) {
  std::mt19937 gen(3);
  for (int trial = 0; trial < 50; ++trial) {
    // The 1376 lanes are 86 rows of 16. Row i is scaled by the single lane x[i] and added to acc,
    // so lane j collects w[16 * i + j] * x[i].
    esimd::simd<sycl::half, 1376> w = random_small_halves<1376>(gen);
    esimd::simd<sycl::half, 86> x = random_small_halves<86>(gen);
    esimd::simd<sycl::half, 16> acc = sycl::half(0.0f);
    for (int i = 0; i < 86; ++i) acc = acc + w.select<16, 1>(16 * i) * x[i];
    for (int j = 0; j < 16; ++j) {
      std::uint16_t expected = 0;
      for (int i = 0; i < 86; ++i) {
        // Rounding the product before the sum matters: a fused multiply-add rounds once and can
        // differ in the last bit.
        expected = reference_add(expected, reference_mul(bits_of(w[16 * i + j]), bits_of(x[i])));
      }
      ASSERT_EQ(bits_of(acc[j]), expected) << "lane " << j;
    }
  }
}

// Patterns are compared instead of values because a NaN never equals itself and the two zeros
// compare equal.
template <int N>
std::vector<std::uint16_t> lane_bits(const esimd::simd<sycl::half, N>& v) {
  std::vector<std::uint16_t> bits(N);
  for (int i = 0; i < N; ++i) bits[i] = bits_of(v[i]);
  return bits;
}

// Reads the first N entries, so `lanes` must hold at least that many.
template <int N>
esimd::simd<sycl::half, N> from_lanes(const std::vector<std::uint16_t>& lanes) {
  esimd::simd<sycl::half, N> v;
  for (int i = 0; i < N; ++i) v[i] = from_bits(lanes[i]);
  return v;
}

// `v * s` waits for what it is added to, and `acc + v * s` for where it goes; every way of
// writing the step means what the vector operations taken apart mean, NaN signs included, and
// a product of a temporary vector is taken before the vector goes.
TEST(SimdOperators, PendingProductsAndSumsMeanTheOperationsTakenApart) {
  using vec = esimd::simd<sycl::half, 16>;
  std::mt19937 gen(7);
  for (int trial = 0; trial < 300; ++trial) {
    esimd::simd<sycl::half, 32> v = from_lanes<32>(half_test::random_lanes(gen, 32));
    const vec acc = from_lanes<16>(half_test::random_lanes(gen, 16));
    const sycl::half s = from_bits(half_test::random_lanes(gen, 1)[0]);
    // Storing into a vec forces the product to be finished, which makes the sums below the
    // reference for the other spellings. Both operand orders are kept, since the sign of a NaN
    // result can depend on which operand comes first.
    const vec product = v.select<16, 1>(8) * s;
    const vec sum = acc + product, sum_reversed = product + acc;

    vec in_place = acc;
    // Here the destination is also the addend, so a sum written straight into it must not disturb
    // lanes still to be read.
    in_place = in_place + v.select<16, 1>(8) * s;
    vec plus_equals = acc;
    plus_equals += v.select<16, 1>(8) * s;
    const vec converted = acc + v.select<16, 1>(8) * s;
    const vec temporary_addend = vec(acc) + v.select<16, 1>(8) * s;
    const vec reversed = v.select<16, 1>(8) * s + acc;
    // Groups as (acc + product) + acc, hence the expected value sum + acc.
    const vec chained = acc + v.select<16, 1>(8) * s + acc;
    vec lanes = v.select<16, 1>(8);
    // `auto` keeps whatever type the product has instead of converting it to a vec. The copy of
    // `lanes` dies at the end of this line and `lanes` is then zeroed, so a product still
    // referring to either would give a wrong sum.
    const auto written_before = vec(lanes) * s;
    lanes = sycl::half(0.0f);
    const vec captured = acc + written_before;

    // The braced list needs every tuple to have the same type, which is why the chained sum is
    // converted to vec explicitly.
    for (const auto& [name, got, expected] :
         {std::tuple{"in place", in_place, sum}, std::tuple{"+=", plus_equals, sum},
          std::tuple{"converted", converted, sum},
          std::tuple{"temporary addend", temporary_addend, sum},
          std::tuple{"product first", reversed, sum_reversed},
          std::tuple{"chained", chained, vec(sum + acc)},
          std::tuple{"captured lanes", captured, sum}}) {
      ASSERT_EQ(lane_bits(got), lane_bits(expected)) << name << ", trial " << trial;
    }
  }
}

TEST(SimdOperators, PlusEqualsOnHalfRegionsAddsLaneByLane) {
  std::mt19937 gen(5);
  esimd::simd<sycl::half, 1024> a = random_small_halves<1024>(gen);
  std::vector<std::uint16_t> expected(32);
  for (int i = 0; i < 32; ++i) expected[i] = bits_of(a[i]);
  for (int r = 1; r < 32; ++r) {
    // Region r is only read, and region 0 is the only one written, so the reference can take its
    // lanes from the vector while the sums accumulate.
    for (int i = 0; i < 32; ++i) expected[i] = reference_add(expected[i], bits_of(a[32 * r + i]));
    a.select<32, 1>(0) += a.select<32, 1>(32 * r);
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(bits_of(a[i]), expected[i]) << i;
}

TEST(SimdOperators, StridedHalfRegionsAreGatheredFirst) {
  esimd::simd<sycl::half, 32> v;
  for (int i = 0; i < 32; ++i) v[i] = sycl::half(static_cast<float>(i));
  // Lane i adds 2i and 2i + 1. The largest sum, 61, is exact in a half, so only a wrong choice of
  // lanes can fail here.
  const esimd::simd<sycl::half, 16> sum = v.select<16, 2>(0) + v.select<16, 2>(1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<float>(sum[i]), 4.0f * i + 1) << i;
}

TEST(SimdFaults, LanesOutsideTheVectorAreKernelFaults) {
  esimd::simd<sycl::half, 96> v;
  auto region = v.select<32, 1>(64);
  EXPECT_THROW(v[96], sycl::kernel_fault);
  EXPECT_THROW(v[-1], sycl::kernel_fault);
  EXPECT_THROW(region[32], sycl::kernel_fault);
  // The last lane is start + (count - 1) * stride: 81 + 15 = 96 is one too far, while 80 + 15 = 95
  // below just fits. Selecting is enough to fault, with no lane read. The extra parentheses keep
  // the template comma from splitting the macro argument.
  EXPECT_THROW((v.select<16, 1>(81)), sycl::kernel_fault);
  EXPECT_THROW((v.select<16, 2>(66)), sycl::kernel_fault);
  // Limits are those of the region, not just of the vector: 4 + 7 * 4 = 32 is outside its 32
  // lanes, and starting at 3 ends on lane 31.
  EXPECT_THROW((region.select<8, 4>(4)), sycl::kernel_fault);
  EXPECT_NO_THROW((v.select<16, 1>(80)));
  EXPECT_NO_THROW((region.select<8, 4>(3)));
  try {
    v.select<16, 1>(1370);
    FAIL() << "no fault";
  } catch (const sycl::kernel_fault& fault) {
    EXPECT_STREQ(fault.what(),
                 "Lane Range Error: the region of 16 lanes with stride 1 from lane 1370 is "
                 "outside a vector of 96 lanes");
  }
}

}  // namespace
