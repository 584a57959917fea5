// A program with kernel images of its own: prints what its kernel computed, and which build ran.
#include <cstdio>

#define FIXTURE_MODULE_VALUE 3000
#define FIXTURE_SOURCE_VALUE 1
#include "fixture_kernel.hpp"

int main() {
  char report[1024];
  const int failed = run_fixture_kernel(report, sizeof report);
  std::puts(report);
  return failed;
}
