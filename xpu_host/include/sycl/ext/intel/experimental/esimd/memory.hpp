#pragma once
// LSC block accesses to global memory: 32-bit words from one address, in ascending order.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sycl/exception.hpp>
#include <sycl/ext/intel/esimd/simd.hpp>
#include <sycl/ext/intel/experimental/esimd/common.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::experimental::esimd {
namespace detail {

template <typename T, int NElts, lsc_data_size DS>
constexpr void check_block() {
  static_assert(sizeof(T) == 4 && (DS == lsc_data_size::default_size || DS == lsc_data_size::u32),
                "block accesses move 32-bit words");
  to_lsc_vector_size<NElts>();
}

template <cache_hint L1H, cache_hint L3H>
constexpr bool read_hints = L1H != cache_hint::write_back&& L3H != cache_hint::write_back;
template <cache_hint L1H, cache_hint L3H>
constexpr bool write_hints = L1H != cache_hint::cached&& L3H != cache_hint::cached;

[[noreturn]] __attribute__((noinline, cold)) inline void throw_misaligned(const char* access,
                                                                          const void* address) {
  char what[96];
  std::snprintf(what, sizeof what,
                "Address Alignment Error: %s at 0x%" PRIxPTR " is not 4-byte aligned", access,
                reinterpret_cast<std::uintptr_t>(address));
  throw kernel_fault(what);
}

// Tested before any word moves, so a misaligned access reads and writes nothing.
inline void check_word_aligned(const void* address, const char* access) {
  if (reinterpret_cast<std::uintptr_t>(address) % 4 != 0) throw_misaligned(access, address);
}

// The work-items of a group run one after another and read one after another, and the CPU's
// own prefetchers stop at page boundaries: a block load also asks for the lines one page on,
// which the work-items to come will read. A prefetch cannot fault, so one that passes the end
// of a buffer does no harm.
inline void prefetch_page_ahead(const void* block, std::size_t bytes) {
  // Addresses as integers: a pointer past its buffer may not even be formed.
  const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(block) + 4096;
  for (std::size_t line = 0; line < bytes; line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(ahead + line));
  }
}

}  // namespace detail

template <typename T, int NElts, lsc_data_size DS = lsc_data_size::default_size,
          cache_hint L1H = cache_hint::none, cache_hint L3H = cache_hint::none>
sycl::ext::intel::esimd::simd<T, NElts> lsc_block_load(const T* p) {
  detail::check_block<T, NElts, DS>();
  static_assert(detail::read_hints<L1H, L3H>, "a load cannot write back");
  detail::check_word_aligned(p, "block load");
  sycl::ext::intel::esimd::simd<T, NElts> vals;
  vals.copy_from(p);
  detail::prefetch_page_ahead(p, NElts * sizeof(T));
  return vals;
}

// Only a hint to the caches: it reads nothing, so it can never fault.
template <typename T, int NElts, lsc_data_size DS = lsc_data_size::default_size,
          cache_hint L1H = cache_hint::none, cache_hint L3H = cache_hint::none>
void lsc_prefetch(const T*) {
  detail::check_block<T, NElts, DS>();
  static_assert(detail::read_hints<L1H, L3H>, "a prefetch cannot write back");
}

template <typename T, int NElts, lsc_data_size DS = lsc_data_size::default_size,
          cache_hint L1H = cache_hint::none, cache_hint L3H = cache_hint::none>
void lsc_block_store(T* p, sycl::ext::intel::esimd::simd<T, NElts> vals) {
  detail::check_block<T, NElts, DS>();
  static_assert(detail::write_hints<L1H, L3H>, "a store is not cached for reading");
  detail::check_word_aligned(p, "block store");
  vals.copy_to(p);
}

}  // namespace ext::intel::experimental::esimd
}  // namespace _V1
}  // namespace sycl
