// The portable and vector implementations of half lane arithmetic give the same bits: whole and
// partial chunks, broadcast operands, NaN, infinity and subnormal lanes, any MXCSR mode flags.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "test_half_support.hpp"

namespace {

using sycl::ext::intel::esimd::detail::binary_op;

std::vector<std::uint16_t> run(const half_test::lane_path& path, binary_op op,
                               const std::vector<std::uint16_t>& a, bool a_broadcast,
                               const std::vector<std::uint16_t>& b, bool b_broadcast, int n) {
  std::vector<std::uint16_t> out(n + 1, 0xAAAA);  // the lane after n must stay untouched
  path.run(op, {a.data(), a_broadcast}, {b.data(), b_broadcast}, out.data(), n);
  EXPECT_EQ(out[n], 0xAAAA) << path.name << " wrote past lane " << n;
  return out;
}

void expect_paths_agree(std::uint32_t seed) {
  const std::vector<half_test::lane_path> paths = half_test::available_paths();
  if (paths.size() < 2) GTEST_SKIP() << "this CPU has no vector path";
  std::mt19937 gen(seed);
  for (const int n : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 128}) {
    for (int trial = 0; trial < 200; ++trial) {
      const std::vector<std::uint16_t> a = half_test::random_lanes(gen, n),
                                       b = half_test::random_lanes(gen, n);
      for (const binary_op op : {binary_op::add, binary_op::sub, binary_op::mul}) {
        for (const auto& [a_broadcast, b_broadcast] :
             {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}}) {
          const auto expected = run(paths[0], op, a, a_broadcast, b, b_broadcast, n);
          for (std::size_t p = 1; p < paths.size(); ++p) {
            ASSERT_EQ(run(paths[p], op, a, a_broadcast, b, b_broadcast, n), expected)
                << paths[p].name << " n=" << n << " op=" << static_cast<int>(op)
                << " broadcast=" << a_broadcast << b_broadcast;
          }
        }
      }
    }
  }
}

TEST(HalfLanePaths, AgreeBitForBitOnRandomLanes) { expect_paths_agree(1); }

TEST(HalfLanePaths, AgreeBitForBitWithDenormalsFlushedInMxcsr) {
  const half_test::mxcsr_with flags(half_test::denormals_flushed);
  expect_paths_agree(2);
}

// The fp32 operations follow MXCSR's rounding on every path; the conversions to half round to
// nearest even whatever it says.
TEST(HalfLanePaths, AgreeBitForBitWithRoundingTowardZeroInMxcsr) {
  const half_test::mxcsr_with flags(_MM_ROUND_TOWARD_ZERO);
  expect_paths_agree(3);
}

TEST(HalfLanePaths, KeepSubnormalsWithDenormalsFlushedInMxcsr) {
  const half_test::mxcsr_with flags(half_test::denormals_flushed);
  const std::uint16_t a = 0x0001, b = 0x3E00;
  for (const half_test::lane_path& path : half_test::available_paths()) {
    std::uint16_t r = 0;
    path.run(binary_op::mul, {&a, false}, {&b, false}, &r, 1);
    EXPECT_EQ(r, 0x0002) << path.name;
    path.run(binary_op::add, {&a, false}, {&a, false}, &r, 1);
    EXPECT_EQ(r, 0x0002) << path.name;
  }
}

}  // namespace
