#pragma once
// simd<T, N>: a register vector of N lanes of T, the working type of explicit-SIMD code.
#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/lane_checks.hpp>
#include <sycl/ext/intel/esimd/simd_view.hpp>
#include <type_traits>
#include <utility>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd {

template <typename T, int N>
class simd {
  static_assert(N > 0, "a vector has at least one lane");
  static_assert(std::is_trivially_copyable_v<T>, "lanes move as raw bytes");

 public:
  using element_type = T;
  static constexpr int length = N;

  // Lanes are left as they are, as in a register: filling them would cost a pass over every
  // vector a kernel declares.
  simd() = default;
  // Every lane set to `value`.
  template <typename S, typename = std::enable_if_t<std::is_convertible_v<S, T>>>
  simd(S value) {
    const T lane = static_cast<T>(value);
    for (T& x : data_) x = lane;
  }

  // Pending arithmetic that writes its lanes straight into the vector.
  template <typename E,
            typename = decltype(std::declval<const E&>().write_to(std::declval<simd&>()))>
  simd& operator=(const E& e) {
    e.write_to(*this);
    return *this;
  }

  T& operator[](int i) {
    detail::check_lane(i, N);
    return data_[i];
  }
  const T& operator[](int i) const {
    detail::check_lane(i, N);
    return data_[i];
  }

  template <int Size, int Stride>
  simd_view<simd, region1d_t<T, Size, Stride>> select(std::uint16_t offset = 0) {
    detail::check_region<Size, Stride>(offset, N);
    return simd_view<simd, region1d_t<T, Size, Stride>>(bytes() + offset * sizeof(T));
  }

  template <typename T2>
  simd_view<simd, region1d_t<T2, static_cast<int>(N * sizeof(T) / sizeof(T2)), 1>> bit_cast_view() {
    static_assert(N * sizeof(T) % sizeof(T2) == 0, "the vector's bytes make whole lanes of T2");
    return simd_view<simd, region1d_t<T2, static_cast<int>(N * sizeof(T) / sizeof(T2)), 1>>(
        bytes());
  }

  void copy_from(const T* addr) { std::memcpy(data_, addr, sizeof data_); }
  void copy_to(T* addr) const { std::memcpy(addr, data_, sizeof data_); }

  template <typename R>
  simd& operator+=(const R& r) {
    return *this = *this + r;
  }

 private:
  friend struct detail::lane_access;

  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(data_); }

  T data_[N];
};

}  // namespace ext::intel::esimd
}  // namespace _V1
}  // namespace sycl
