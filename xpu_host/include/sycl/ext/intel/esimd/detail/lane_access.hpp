#pragma once
// The first lane of a vector or of a consecutive region, for the code that hands lanes to the
// runtime's half arithmetic.
#include <sycl/ext/intel/esimd/simd.hpp>
#include <sycl/ext/intel/esimd/simd_view.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

struct lane_access {
  template <typename T, int N>
  static const void* first(const simd<T, N>& v) {
    return v.data_;
  }
  template <typename T, int N>
  static void* first(simd<T, N>& v) {
    return v.data_;
  }
  template <typename BaseTy, typename T, int Size>
  static const void* first(const simd_view<BaseTy, region1d_t<T, Size, 1>>& v) {
    return v.first_;
  }
};

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
