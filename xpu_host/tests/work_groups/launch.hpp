#pragma once
// Launches for the executor tests.
#include <atomic>
#include <cstddef>
#include <sycl/detail/work_group.hpp>
#include <sycl/queue.hpp>

// One launch of `kernel` over `groups` work-groups of `group_size`, waited for.
template <typename Kernel>
void launch(std::size_t groups, std::size_t group_size, const Kernel& kernel) {
  sycl::queue().submit([&](sycl::handler& h) {
    h.parallel_for(
        sycl::nd_range<1>(sycl::range<1>(groups * group_size), sycl::range<1>(group_size)), kernel);
  });
}

// One group of `local` work-items that wait at the barrier once; returns how many ran.
inline int launch_group(int local) {
  std::atomic<int> items{0};
  launch(1, static_cast<std::size_t>(local), [&items](sycl::nd_item<1>) {
    sycl::detail::group_barrier();
    ++items;
  });
  return items.load();
}

// Whether this test program's kernels run as nested calls: its build declares that they wait at
// a barrier at most once.
#ifdef XPU_HOST_WORK_ITEMS_WAIT_AT_MOST_ONCE
constexpr bool nested_calls = true;
#else
constexpr bool nested_calls = false;
#endif
