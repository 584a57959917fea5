// The CPU's own half arithmetic gives the rule's bits for every pair of operands, whatever MXCSR
// says: 2^32 pairs for each of add, subtract and multiply, spread over the hardware threads.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "test_half_support.hpp"

namespace {

namespace d = sycl::ext::intel::esimd::detail;

// The first pair (as a * 65536 + b) where the native path and the rule differ, or 2^32.
std::uint64_t first_difference(d::binary_op op) {
  std::atomic<std::uint32_t> next_a{0};
  std::atomic<std::uint64_t> first{std::uint64_t{1} << 32};
  const auto work = [&] {
    std::vector<std::uint16_t> b(65536), native(65536), rule(65536);
    for (std::uint32_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint16_t>(i);
    for (std::uint32_t a = next_a++; a < 65536; a = next_a++) {
      const std::uint16_t lane = static_cast<std::uint16_t>(a);
      {
        // The instructions round as they say, whatever MXCSR does.
        const half_test::mxcsr_with flags(_MM_ROUND_TOWARD_ZERO | half_test::denormals_flushed);
        d::half_binary_native(op, {&lane, true}, {b.data(), false}, native.data(), 65536);
      }
      d::half_binary_portable(op, {&lane, true}, {b.data(), false}, rule.data(), 65536);
      const auto [n, r] = std::mismatch(native.begin(), native.end(), rule.begin());
      if (n != native.end()) {
        const std::uint64_t pair = std::uint64_t{a} * 65536 + (n - native.begin());
        std::uint64_t seen = first.load();
        while (pair < seen && !first.compare_exchange_weak(seen, pair)) {
        }
      }
    }
  };
  std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
  for (auto& t : threads) t = std::thread(work);
  for (auto& t : threads) t.join();
  return first.load();
}

TEST(HalfNativeArithmetic, GivesTheRulesBitsForEveryPairOfOperands) {
  if (!d::cpu_has_native_half()) GTEST_SKIP() << "this CPU has no AVX512-FP16 instructions";
  for (const d::binary_op op : {d::binary_op::add, d::binary_op::sub, d::binary_op::mul}) {
    const std::uint64_t pair = first_difference(op);
    EXPECT_EQ(pair, std::uint64_t{1} << 32) << "op " << static_cast<int>(op) << std::hex
                                            << ": a=" << (pair >> 16) << " b=" << (pair & 0xFFFF);
  }
}

}  // namespace
