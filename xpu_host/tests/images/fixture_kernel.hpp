#pragma once
// A kernel in an anonymous namespace: every source that includes this has its own, under one type
// name, and one module built with FIXTURE_MODULE_VALUE 1000 computes other values than one built
// with 2000. Built with FIXTURE_EXTRA_FIELD its argument has one more field: an image of that
// build that ran with the other build's arguments would read a wild pointer.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <sycl/detail/kernel_builds.hpp>
#include <sycl/queue.hpp>

namespace {

struct fixture_kernel {
#ifdef FIXTURE_EXTRA_FIELD
  long extra[8];
#endif
  int* out;

  void operator()(sycl::nd_item<1> item) const {
    if (item.get_global_id(0) != 0) return;
    out[0] = FIXTURE_MODULE_VALUE + FIXTURE_SOURCE_VALUE;
    out[1] = static_cast<int>(sycl::detail::compiled_instruction_set);
  }
};

// Writes "<value> <instruction set of the build that ran>" or the launch's error to `report`.
int run_fixture_kernel(char* report, std::size_t size) {
  static const char* const sets[] = {"baseline", "avx2_f16c", "avx512_fp16"};
  int out[2] = {0, 0};
  fixture_kernel kernel{};
  kernel.out = out;
  try {
    sycl::queue().submit([&](sycl::handler& h) {
      h.parallel_for(sycl::nd_range<1>(sycl::range<1>(4), sycl::range<1>(4)), kernel);
    });
  } catch (const std::exception& e) {
    std::snprintf(report, size, "error: %s", e.what());
    return 1;
  }
  std::snprintf(report, size, "%d %s", out[0], sets[out[1]]);
  return 0;
}

}  // namespace
