#pragma once
// Shared local memory of the work-group, addressed by byte offset.
#include <cstdint>
#include <sycl/detail/work_group.hpp>
#include <sycl/ext/intel/esimd/simd.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd {

// Every work-item of a group calls it; a later call keeps the area and what it holds.
template <std::uint32_t SLMSize>
void slm_init() {
  sycl::detail::group_slm_init(SLMSize);
}

template <typename T, int N>
simd<T, N> slm_block_load(std::uint32_t byte_offset) {
  simd<T, N> v;
  v.copy_from(static_cast<const T*>(sycl::detail::group_slm_block(byte_offset, sizeof(T) * N)));
  return v;
}

template <typename T, int N>
void slm_block_store(std::uint32_t byte_offset, simd<T, N> vals) {
  vals.copy_to(static_cast<T*>(sycl::detail::group_slm_block(byte_offset, sizeof(T) * N)));
}

}  // namespace ext::intel::esimd
}  // namespace _V1
}  // namespace sycl
