#pragma once
// simd_view: a region of a simd vector (or of another view), read and written in place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/lane_checks.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd {

template <typename T, int N>
class simd;

// Size lanes of T, Stride lanes apart.
template <typename T, int Size, int Stride>
struct region1d_t {
  using element_type = T;
  static constexpr int length = Size;
  static constexpr int stride = Stride;
};

namespace detail {
struct lane_access;
}  // namespace detail

template <typename BaseTy, typename RegionTy>
class simd_view;

// A view of the vector BaseTy: its lanes stay in the vector, so writes through the view change it.
template <typename BaseTy, typename T, int Size, int Stride>
class simd_view<BaseTy, region1d_t<T, Size, Stride>> {
 public:
  using element_type = T;
  static constexpr int length = Size;

  simd_view(const simd_view&) = default;

  simd<T, Size> read() const {
    simd<T, Size> v;
    if constexpr (Stride == 1) {
      std::memcpy(&v[0], first_, sizeof(T) * Size);
    } else {
      for (int i = 0; i < Size; ++i) std::memcpy(&v[i], lane(i), sizeof(T));
    }
    return v;
  }
  operator simd<T, Size>() const { return read(); }

  // The right side is read whole before any lane is written, so regions may overlap.
  simd_view& operator=(const simd<T, Size>& v) {
    write(v);
    return *this;
  }
  simd_view& operator=(const simd_view& other) { return *this = other.read(); }

  template <typename R>
  simd_view& operator+=(const R& r) {
    return *this = *this + r;
  }

  T operator[](int i) const {
    detail::check_lane(i, Size);
    T value;
    std::memcpy(&value, lane(i), sizeof(T));
    return value;
  }

  template <int SubSize, int SubStride>
  simd_view<BaseTy, region1d_t<T, SubSize, Stride * SubStride>> select(
      std::uint16_t offset = 0) const {
    detail::check_region<SubSize, SubStride>(offset, Size);
    return simd_view<BaseTy, region1d_t<T, SubSize, Stride * SubStride>>(lane(offset));
  }

  template <typename T2>
  simd_view<BaseTy, region1d_t<T2, static_cast<int>(Size * sizeof(T) / sizeof(T2)), 1>>
  bit_cast_view() const {
    static_assert(Stride == 1, "only consecutive lanes can be viewed as another type");
    static_assert(Size * sizeof(T) % sizeof(T2) == 0, "the region's bytes make whole lanes of T2");
    return simd_view<BaseTy, region1d_t<T2, static_cast<int>(Size * sizeof(T) / sizeof(T2)), 1>>(
        first_);
  }

 private:
  template <typename, int>
  friend class simd;
  template <typename, typename>
  friend class simd_view;
  friend struct detail::lane_access;

  explicit simd_view(unsigned char* first) : first_(first) {}

  unsigned char* lane(int i) const {
    return first_ + static_cast<std::size_t>(i) * Stride * sizeof(T);
  }
  void write(const simd<T, Size>& v) {
    if constexpr (Stride == 1) {
      std::memcpy(first_, &v[0], sizeof(T) * Size);
    } else {
      for (int i = 0; i < Size; ++i) std::memcpy(lane(i), &v[i], sizeof(T));
    }
  }

  // Lanes are reached as bytes: a view may show the vector's bytes as another type.
  unsigned char* first_;
};

}  // namespace ext::intel::esimd
}  // namespace _V1
}  // namespace sycl
