/*
 * Decides which instruction sets may be used by combining two answers: the cap read from the
 * environment and what the processor reports. A set must pass both before code built for it counts
 * as runnable.
 */
#include "cpu_features.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

// An unknown setting caps nothing, and says so once, as PyTorch does for its own.
instruction_set read_capability() {
  const char* setting = std::getenv("XPU_HOST_CPU_CAPABILITY");
  if (!setting || std::strcmp(setting, "avx512") == 0) return instruction_set::avx512_fp16;
  if (std::strcmp(setting, "default") == 0) return instruction_set::baseline;
  if (std::strcmp(setting, "avx2") == 0) return instruction_set::avx2_f16c;
  std::fprintf(stderr,
               "xpu_host: warning: ignoring invalid value for XPU_HOST_CPU_CAPABILITY: \"%s\" "
               "(accepted: default, avx2, avx512)\n",
               setting);
  return instruction_set::avx512_fp16;
}

bool cpu_supports(instruction_set set) {
  __builtin_cpu_init();
  switch (set) {
    case instruction_set::avx2_f16c:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
    case instruction_set::avx512_fp16:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512fp16");
    // Reached for the baseline, which needs no probe. A new enumerator without its own case would
    // also be reported as supported.
    default:
      return true;
  }
}

}  // namespace

bool capability_allows(instruction_set set) {
  // Read on the first call and kept for the life of the process, so later changes to the variable
  // have no effect and a warning is not repeated. The comparison below relies on the enumerators
  // being ordered from smallest to largest set.
  static const instruction_set capability = read_capability();
  return set <= capability;
}

bool cpu_runs(instruction_set set) { return capability_allows(set) && cpu_supports(set); }

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
