// The CPU's own half arithmetic gives the rule's bits whatever MXCSR says, called as the kernels
// call it: every pair of operands of add, subtract and multiply, the scalar on either side, many
// lanes a call (whole 32-lane chunks) and 16 (256-bit loads and stores); and the multiply-add of a
// 16-lane accumulator in place, for every lane and scale with chosen addends. Spread over the
// hardware threads.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_half_support.hpp"

namespace {

namespace d = sycl::ext::intel::esimd::detail;

constexpr int lanes = 65536;
constexpr std::uint64_t none = ~std::uint64_t{0};

// Every pattern in order, so that NaNs share their chunks (which go by the rule) with few others.
const std::vector<std::uint16_t>& every_pattern() {
  static const std::vector<std::uint16_t> patterns = [] {
    std::vector<std::uint16_t> p(lanes);
    for (int i = 0; i < lanes; ++i) p[i] = static_cast<std::uint16_t>(i);
    return p;
  }();
  return patterns;
}

// One operation checked against the rule: for each of the 65536 scalars, rows of 65536 lanes in
// which the lane operand takes every pattern. Each thread has its own, with its buffers.
class rows_check {
 public:
  virtual ~rows_check() = default;
  virtual int rows() const { return 1; }
  // Computes what the rows of one scalar share.
  virtual void start(std::uint16_t) {}
  virtual void rule(std::uint16_t scalar, int row, std::uint16_t* out) = 0;
  virtual void native(std::uint16_t scalar, int row, std::uint16_t* out, int width) = 0;
  virtual std::string operands(std::uint16_t scalar, int row, int lane) const = 0;
};

std::string hex(std::uint16_t bits) {
  std::ostringstream s;
  s << std::hex << "0x" << bits;
  return s.str();
}

// a op b with the scalar as a or as b.
class binary_check : public rows_check {
 public:
  binary_check(d::binary_op op, bool scalar_left) : op_(op), scalar_left_(scalar_left) {}

  void rule(std::uint16_t scalar, int, std::uint16_t* out) override {
    d::half_binary_portable(op_, left(scalar), right(scalar), out, lanes);
  }
  void native(std::uint16_t scalar, int, std::uint16_t* out, int width) override {
    for (int first = 0; first < lanes; first += width) {
      d::half_binary_native(op_, d::lanes_after(left(scalar), first),
                            d::lanes_after(right(scalar), first), out + first, width);
    }
  }
  std::string operands(std::uint16_t scalar, int, int lane) const override {
    const std::uint16_t b = every_pattern()[lane];
    return "a=" + hex(scalar_left_ ? scalar : b) + " b=" + hex(scalar_left_ ? b : scalar);
  }

 private:
  d::lane_source left(const std::uint16_t& scalar) const {
    return scalar_left_ ? d::lane_source{&scalar, true}
                        : d::lane_source{every_pattern().data(), false};
  }
  d::lane_source right(const std::uint16_t& scalar) const {
    return scalar_left_ ? d::lane_source{every_pattern().data(), false}
                        : d::lane_source{&scalar, true};
  }

  d::binary_op op_;
  bool scalar_left_;
};

// The addends of the multiply-add, each a case the native path could get wrong: the sign of a
// zero sum, subnormals (which MXCSR's flags would flush), the smallest normal, the largest finite
// values (overflow), infinities (inf - inf), one NaN, whose payload the instructions would keep
// where the rule does not (its rows cost several times another addend's: all their chunks go by
// the rule), and random finite ones.
std::vector<std::uint16_t> chosen_addends() {
  std::vector<std::uint16_t> addends{0x0000, 0x8000, 0x0001, 0x83FF, 0x0400,
                                     0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0xFD55};
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> magnitude(0, 0x7BFF), sign(0, 1);
  for (int i = 0; i < 3; ++i) {
    const int negative = sign(gen);
    addends.push_back(static_cast<std::uint16_t>(negative << 15 | magnitude(gen)));
  }
  return addends;
}

// The rule's sum of each addend and each pattern, which is all of a + b * s once the product is
// known: a lookup a lane where calling the rule twice a lane would make each addend cost seconds.
struct addend_sums {
  std::vector<std::uint16_t> addends = chosen_addends();
  std::vector<std::vector<std::uint16_t>> sums;
  addend_sums() {
    for (const std::uint16_t& a : addends) {
      sums.emplace_back(lanes);
      d::half_binary_portable(d::binary_op::add, {&a, true}, {every_pattern().data(), false},
                              sums.back().data(), lanes);
    }
  }
};

// acc = acc + b * s, as the kernels' multiply-accumulate step: in place, the addend on every lane
// of a row, b every pattern, s the scalar. The rule's bits are its sum of a and its product b * s,
// as half_multiply_add_portable computes them.
class multiply_add_check : public rows_check {
 public:
  int rows() const override { return static_cast<int>(tables().addends.size()); }
  void start(std::uint16_t s) override {
    d::half_binary_portable(d::binary_op::mul, {every_pattern().data(), false}, {&s, true},
                            products_.data(), lanes);
  }
  void rule(std::uint16_t, int row, std::uint16_t* out) override {
    const std::uint16_t* sums = tables().sums[row].data();
    const std::uint16_t* products = products_.data();
    for (int i = 0; i < lanes; ++i) out[i] = sums[products[i]];
  }
  void native(std::uint16_t s, int row, std::uint16_t* out, int width) override {
    std::fill(out, out + lanes, tables().addends[row]);
    for (int first = 0; first < lanes; first += width) {
      d::half_multiply_add_native(out + first, every_pattern().data() + first, s, out + first,
                                  width);
    }
  }
  std::string operands(std::uint16_t s, int row, int lane) const override {
    return "a=" + hex(tables().addends[row]) + " b=" + hex(every_pattern()[lane]) + " s=" + hex(s);
  }

 private:
  static const addend_sums& tables() {
    static const addend_sums t;
    return t;
  }

  std::vector<std::uint16_t> products_ = std::vector<std::uint16_t>(lanes);
};

// An operation checked, and the lane counts the kernels call it with: many lanes (whole 32-lane
// chunks) or 16 (256-bit loads and stores).
struct native_shape {
  std::string name;
  std::function<std::unique_ptr<rows_check>()> make;
  std::vector<int> call_widths;
};

void PrintTo(const native_shape& shape, std::ostream* os) { *os << shape.name; }

// For each call width, the first lane (as (scalar * rows + row) * 65536 + lane) where the native
// path and the rule differ, or `none`.
std::vector<std::uint64_t> first_differences(const native_shape& shape) {
  const std::size_t widths = shape.call_widths.size();
  std::atomic<std::uint32_t> next{0};
  std::vector<std::atomic<std::uint64_t>> first(widths);
  for (auto& f : first) f = none;
  const auto work = [&] {
    const std::unique_ptr<rows_check> check = shape.make();
    std::vector<std::uint16_t> rule(lanes), native(lanes);
    for (std::uint32_t scalar = next++; scalar < lanes; scalar = next++) {
      const auto s = static_cast<std::uint16_t>(scalar);
      check->start(s);
      for (int row = 0; row < check->rows(); ++row) {
        check->rule(s, row, rule.data());
        for (std::size_t w = 0; w < widths; ++w) {
          {
            // The instructions round as they say, whatever MXCSR does.
            const half_test::mxcsr_with flags(_MM_ROUND_TOWARD_ZERO | half_test::denormals_flushed);
            check->native(s, row, native.data(), shape.call_widths[w]);
          }
          if (std::equal(native.begin(), native.end(), rule.begin()))
            continue;  // memcmp, unlike mismatch
          const auto lane = std::mismatch(native.begin(), native.end(), rule.begin()).first;
          const std::uint64_t at =
              (std::uint64_t{scalar} * check->rows() + row) * lanes + (lane - native.begin());
          std::uint64_t seen = first[w].load();
          while (at < seen && !first[w].compare_exchange_weak(seen, at)) {
          }
        }
      }
    }
  };
  std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
  for (auto& t : threads) t = std::thread(work);
  for (auto& t : threads) t.join();
  return std::vector<std::uint64_t>(first.begin(), first.end());
}

class HalfNativeArithmetic : public testing::TestWithParam<native_shape> {};

TEST_P(HalfNativeArithmetic, GivesTheRulesBitsForEveryPairOfOperands) {
  if (!d::cpu_has_native_half()) GTEST_SKIP() << "this CPU has no AVX512-FP16 instructions";
  const native_shape& shape = GetParam();
  const std::vector<std::uint64_t> first = first_differences(shape);
  const std::unique_ptr<rows_check> check = shape.make();
  for (std::size_t w = 0; w < first.size(); ++w) {
    if (first[w] == none) continue;
    const std::uint64_t scalar_row = first[w] / lanes;
    ADD_FAILURE() << shape.call_widths[w] << " lanes a call first differ at "
                  << check->operands(static_cast<std::uint16_t>(scalar_row / check->rows()),
                                     static_cast<int>(scalar_row % check->rows()),
                                     static_cast<int>(first[w] % lanes));
  }
}

std::vector<native_shape> shapes() {
  std::vector<native_shape> out;
  const std::pair<d::binary_op, const char*> ops[] = {
      {d::binary_op::add, "add"}, {d::binary_op::sub, "sub"}, {d::binary_op::mul, "mul"}};
  for (const auto& [op, name] : ops) {
    for (const bool scalar_left : {true, false}) {
      out.push_back(
          {std::string(name) + (scalar_left ? "_scalar_left" : "_scalar_right"),
           [op = op, scalar_left] { return std::make_unique<binary_check>(op, scalar_left); },
           {lanes, 16}});
    }
  }
  out.push_back({"multiply_add_scalar_right_chosen_addends",
                 [] { return std::make_unique<multiply_add_check>(); },
                 {16}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HalfNativeArithmetic, testing::ValuesIn(shapes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
