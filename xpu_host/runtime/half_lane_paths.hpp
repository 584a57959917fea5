#pragma once
// The implementations of half_binary and half_multiply_add, one per instruction set, all giving
// the same bits; the runtime picks the widest the CPU has, tests call each one.
#include <cstdint>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

using half_binary_fn = void (*)(binary_op op, lane_source a, lane_source b, void* out, int n);
using half_multiply_add_fn = void (*)(const void* a, const void* b, std::uint16_t s, void* out,
                                      int n);

// Need AVX and F16C.
void half_binary_f16c(binary_op op, lane_source a, lane_source b, void* out, int n);
void half_multiply_add_f16c(const void* a, const void* b, std::uint16_t s, void* out, int n);
// Needs AVX-512F.
void half_binary_avx512(binary_op op, lane_source a, lane_source b, void* out, int n);
// Need AVX512-FP16 (with AVX-512F, BW and VL).
void half_binary_native(binary_op op, lane_source a, lane_source b, void* out, int n);
void half_multiply_add_native(const void* a, const void* b, std::uint16_t s, void* out, int n);

bool cpu_has_f16c();
bool cpu_has_avx512();
bool cpu_has_native_half();

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
