#pragma once
// Lane-wise + - * of vectors and views of one shape, or of a vector and a scalar of its element
// type. Half lanes are widened, computed in fp32 and rounded once per operation: no fusion and
// no wider accumulator, also where a multiply and an add are taken as one step.
#include <sycl/ext/intel/esimd/detail/half_lanes_inline.hpp>
#include <sycl/ext/intel/esimd/detail/half_product.hpp>
#include <sycl/ext/intel/esimd/detail/lane_access.hpp>
#include <sycl/ext/intel/esimd/simd.hpp>
#include <sycl/ext/intel/esimd/simd_view.hpp>
#include <sycl/half_type.hpp>
#include <type_traits>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd {
namespace detail {

template <typename X>
struct vector_shape {
  static constexpr bool is_vector = false;
  static constexpr bool contiguous = true;
};
template <typename T, int N>
struct vector_shape<simd<T, N>> {
  static constexpr bool is_vector = true;
  static constexpr bool contiguous = true;
  using element_type = T;
  static constexpr int length = N;
};
template <typename BaseTy, typename T, int Size, int Stride>
struct vector_shape<simd_view<BaseTy, region1d_t<T, Size, Stride>>> {
  static constexpr bool is_vector = true;
  static constexpr bool contiguous = Stride == 1;
  using element_type = T;
  static constexpr int length = Size;
};
// Pending half arithmetic is read whole first, as a strided region is.
template <int N>
struct vector_shape<half_product<N>> {
  static constexpr bool is_vector = true;
  static constexpr bool contiguous = false;
  using element_type = half;
  static constexpr int length = N;
};
template <int N>
struct vector_shape<half_multiply_add_expr<N>> : vector_shape<half_product<N>> {};

// The vector type of `a op b`; there is none for operands that do not fit together.
template <typename A, typename B, typename = void>
struct binary_result {};
template <typename A, typename B>
struct binary_result<A, B,
                     std::enable_if_t<std::is_same_v<typename vector_shape<A>::element_type,
                                                     typename vector_shape<B>::element_type> &&
                                      vector_shape<A>::length == vector_shape<B>::length>> {
  using type = simd<typename vector_shape<A>::element_type, vector_shape<A>::length>;
};
template <typename A, typename B>
struct binary_result<A, B,
                     std::enable_if_t<std::is_same_v<B, typename vector_shape<A>::element_type>>> {
  using type = simd<B, vector_shape<A>::length>;
};
template <typename A, typename B>
struct binary_result<A, B,
                     std::enable_if_t<std::is_same_v<A, typename vector_shape<B>::element_type>>> {
  using type = simd<A, vector_shape<B>::length>;
};

template <typename X>
lane_source source_of(const X& x) {
  if constexpr (vector_shape<X>::is_vector) {
    return {lane_access::first(x), false};
  } else {
    return {&x, true};
  }
}

template <typename X>
auto lane_of(const X& x, int i) {
  if constexpr (vector_shape<X>::is_vector) {
    return x[i];
  } else {
    return x;
  }
}

template <binary_op Op, typename T>
T apply(T a, T b) {
  if constexpr (Op == binary_op::add) {
    return static_cast<T>(a + b);
  } else if constexpr (Op == binary_op::sub) {
    return static_cast<T>(a - b);
  } else {
    return static_cast<T>(a * b);
  }
}

template <binary_op Op, typename A, typename B>
typename binary_result<A, B>::type lanewise(const A& a, const B& b) {
  // Strided regions are gathered first, so that every operand's lanes are consecutive.
  if constexpr (!vector_shape<A>::contiguous) {
    return lanewise<Op>(a.read(), b);
  } else if constexpr (!vector_shape<B>::contiguous) {
    return lanewise<Op>(a, b.read());
  } else {
    using result = typename binary_result<A, B>::type;
    result out;
    if constexpr (std::is_same_v<typename result::element_type, half>) {
      half_binary_inline(Op, source_of(a), source_of(b), lane_access::first(out), result::length);
    } else {
      for (int i = 0; i < result::length; ++i) out[i] = apply<Op>(lane_of(a, i), lane_of(b, i));
    }
    return out;
  }
}

}  // namespace detail

template <typename A, typename B>
typename detail::binary_result<A, B>::type operator+(const A& a, const B& b) {
  return detail::lanewise<detail::binary_op::add>(a, b);
}
template <typename A, typename B>
typename detail::binary_result<A, B>::type operator-(const A& a, const B& b) {
  return detail::lanewise<detail::binary_op::sub>(a, b);
}
template <typename A, typename B>
typename detail::binary_result<A, B>::type operator*(const A& a, const B& b) {
  return detail::lanewise<detail::binary_op::mul>(a, b);
}

// Half lanes times a half scalar wait for what they are added to: the multiply-accumulate step
// `acc + v * s` is then one fused step.
template <int N>
detail::half_product<N> operator*(const simd<half, N>& v, half s) {
  return {detail::lane_access::first(v), s};
}
// A temporary vector is gone by the end of the statement: the product is taken at once.
template <int N>
simd<half, N> operator*(simd<half, N>&& v, half s) {
  return detail::half_product<N>(detail::lane_access::first(v), s).read();
}
template <typename BaseTy, int N>
detail::half_product<N> operator*(const simd_view<BaseTy, region1d_t<half, N, 1>>& v, half s) {
  return {detail::lane_access::first(v), s};
}
template <int N>
detail::half_multiply_add_expr<N> operator+(const simd<half, N>& a,
                                            const detail::half_product<N>& p) {
  return {a, p};
}
// A temporary addend is gone by the end of the statement: the sum is taken at once.
template <int N>
simd<half, N> operator+(simd<half, N>&& a, const detail::half_product<N>& p) {
  return detail::half_multiply_add_expr<N>(a, p).read();
}

}  // namespace ext::intel::esimd
}  // namespace _V1
}  // namespace sycl
