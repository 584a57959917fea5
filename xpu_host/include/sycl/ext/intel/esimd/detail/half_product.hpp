#pragma once
// The product of half lanes and a half scalar, and its sum with a half vector, computed where
// they are used: the multiply-accumulate step takes one call of the runtime instead of two, with
// the same bits.
#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>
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

template <int N>
class half_product {
 public:
  // The lanes are copied, so the product means what it meant when written, as a vector would.
  half_product(const simd<half, N>& lanes, half scale) : lanes_(lanes), scale_(scale) {}

  simd<half, N> read() const {
    simd<half, N> out;
    half_binary(binary_op::mul, {lane_access::first(lanes_), false}, {&scale_, true},
                lane_access::first(out), N);
    return out;
  }
  operator simd<half, N>() const { return read(); }

  const simd<half, N>& lanes() const { return lanes_; }
  std::uint16_t scale_bits() const { return half_bits(scale_); }

 private:
  simd<half, N> lanes_;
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
    half_multiply_add(lane_access::first(addend_), lane_access::first(product_.lanes()),
                      product_.scale_bits(), lane_access::first(out), N);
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
