#pragma once
// Which instruction sets the runtime uses on this CPU. XPU_HOST_CPU_CAPABILITY caps them, as
// PyTorch's ATEN_CPU_CAPABILITY caps its kernels, so that one machine runs what a smaller CPU
// would: "default" (baseline x86-64), "avx2" (up to AVX2 and F16C) or "avx512" (all, as unset).
// Any other value caps nothing, with a warning on stderr.
#include <sycl/detail/kernel_builds.hpp>

namespace sycl {
inline namespace _V1 {
namespace detail {

// Whether the cap lets the runtime use instructions up to `set`.
bool capability_allows(instruction_set set);
// Whether code built for `set` runs on this CPU, and the cap allows it.
bool cpu_runs(instruction_set set);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
