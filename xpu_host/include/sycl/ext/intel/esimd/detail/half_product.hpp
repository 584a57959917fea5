#pragma once
// The product of half lanes and a half scalar, and its sum with a half vector, computed where
// they are used: the multiply-accumulate step is one fused step, inline where the code is built
// for F16C, with the bits of the two operations.
#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>
#include <sycl/ext/intel/esimd/detail/lane_access.hpp>
#include <sycl/ext/intel/esimd/simd.hpp>
#include <sycl/half_type.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

inline std::uint16_t half_bits(half h) {
  std::uint16_t bits;
  std::memcpy(&bits, &h, sizeof bits);
  return bits;
}

// Like the sum below, the product refers to its lanes until it is used: written in a step
// `acc + v * s`, its lanes are read where they are, with no copy on the way.
template <int N>
class half_product {
 public:
  half_product(const void* lanes, half scale) : lanes_(lanes), scale_(scale) {}

  simd<half, N> read() const {
    simd<half, N> out;
    half_binary_inline(binary_op::mul, {lanes_, false}, {&scale_, true}, lane_access::first(out),
                       N);
    return out;
  }
  operator simd<half, N>() const { return read(); }

  const void* lanes() const { return lanes_; }
  std::uint16_t scale_bits() const { return half_bits(scale_); }

 private:
  const void* lanes_;
  half scale_;
};

// addend + product, computed where it goes. Assigned to the addend itself, as in the kernels'
// step `acc = acc + v * s`, it is written in place, so the accumulator is not copied on its way
// from one step to the next. It refers to the addend until then: like the expressions of other
// vector libraries, it is meant to be assigned or converted in the statement that makes it.
template <int N>
class half_multiply_add_expr {
 public:
  half_multiply_add_expr(const simd<half, N>& addend, const half_product<N>& product)
      : addend_(addend), product_(product) {}

  // `out` may be the addend.
  void write_to(simd<half, N>& out) const {
    half_multiply_add_inline(lane_access::first(addend_), product_.lanes(), product_.scale_bits(),
                             lane_access::first(out), N);
  }
  simd<half, N> read() const {
    simd<half, N> out;
    write_to(out);
    return out;
  }
  operator simd<half, N>() const { return read(); }

 private:
  const simd<half, N>& addend_;
  half_product<N> product_;
};

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
