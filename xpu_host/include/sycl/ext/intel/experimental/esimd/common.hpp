#pragma once
// Parameters of the LSC memory accesses.
#include <cstdint>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::experimental::esimd {

// What the caches keep of an access; the host has no such caches and ignores them.
enum class cache_hint : std::uint8_t {
  none = 0,
  cached = 2,
  write_back = 3,
};

// Size of the elements moved; the default is the element type's own size.
enum class lsc_data_size : std::uint8_t {
  default_size = 0,
  u32 = 3,
};

namespace detail {

enum class lsc_vector_size : std::uint8_t {
  n1 = 1,
  n2 = 2,
  n3 = 3,
  n4 = 4,
  n8 = 5,
  n16 = 6,
  n32 = 7,
  n64 = 8,
};

// Block accesses are the transposed form: consecutive elements from one address.
enum class lsc_data_order : std::uint8_t {
  nontranspose = 1,
  transpose = 2,
};

template <int NElts>
constexpr lsc_vector_size to_lsc_vector_size() {
  static_assert(NElts == 1 || NElts == 2 || NElts == 3 || NElts == 4 || NElts == 8 || NElts == 16 ||
                    NElts == 32 || NElts == 64,
                "a block access moves 1, 2, 3, 4, 8, 16, 32 or 64 elements");
  switch (NElts) {
    case 8:
      return lsc_vector_size::n8;
    case 16:
      return lsc_vector_size::n16;
    case 32:
      return lsc_vector_size::n32;
    case 64:
      return lsc_vector_size::n64;
    default:
      return static_cast<lsc_vector_size>(NElts);
  }
}

}  // namespace detail
}  // namespace ext::intel::experimental::esimd
}  // namespace _V1
}  // namespace sycl
