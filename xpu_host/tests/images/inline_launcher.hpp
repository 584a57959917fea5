#pragma once
// A launcher that a header offers as inline code, of a kernel whose work-items wait twice. Where
// targets declared apart both compile it and are linked together, one copy serves them all.
// Never inlined, as in a debug build.
#include <exception>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/queue.hpp>

inline __attribute__((noinline)) std::string launch_two_barriers() {
  try {
    sycl::queue().submit([](sycl::handler& h) {
      h.parallel_for(sycl::nd_range<1>(sycl::range<1>(4), sycl::range<1>(4)), [](sycl::nd_item<1>) {
        sycl::detail::group_barrier();
        sycl::detail::group_barrier();
      });
    });
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "ran";
}
