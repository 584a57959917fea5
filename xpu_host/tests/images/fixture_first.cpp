// The first of two sources of a module whose kernels share a type name.
#define FIXTURE_SOURCE_VALUE 1
#include "fixture_kernel.hpp"

extern "C" __attribute__((visibility("default"))) int fixture_first(char* report,
                                                                    std::size_t size) {
  return run_fixture_kernel(report, size);
}
