// The second of two sources of a module whose kernels share a type name.
#define FIXTURE_SOURCE_VALUE 7
#include "fixture_kernel.hpp"

extern "C" __attribute__((visibility("default"))) int fixture_second(char* report,
                                                                     std::size_t size) {
  return run_fixture_kernel(report, size);
}
