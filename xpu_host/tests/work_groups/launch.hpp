#pragma once
// One launch of `kernel` over `groups` work-groups of `group_size`, waited for.
#include <cstddef>
#include <sycl/queue.hpp>

template <typename Kernel>
void launch(std::size_t groups, std::size_t group_size, const Kernel& kernel) {
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(
        sycl::nd_range<1>(sycl::range<1>(groups * group_size), sycl::range<1>(group_size)), kernel);
  });
}
