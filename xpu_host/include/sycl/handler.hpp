#pragma once
// Command-group handler: records the one kernel launch of a command group.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <sycl/detail/executor.hpp>
#include <sycl/detail/kernel_builds.hpp>
#include <sycl/exception.hpp>
#include <sycl/nd_item.hpp>

// How the work-groups of the kernels built here run: set for a whole target by CMake's
// xpu_host_work_items_wait_at_most_once. The mode is a template argument of the launch, so that
// a kernel type launched from targets built both ways gets two launches, not one merged.
#ifdef XPU_HOST_WORK_ITEMS_WAIT_AT_MOST_ONCE
#define XPU_HOST_GROUP_MODE ::sycl::detail::group_mode::nested
#else
#define XPU_HOST_GROUP_MODE ::sycl::detail::group_mode::fibers
#endif

namespace sycl {
inline namespace _V1 {

class queue;

class handler {
 public:
  template <typename KernelName = void, typename Kernel,
            detail::group_mode Mode = XPU_HOST_GROUP_MODE>
  void parallel_for(nd_range<1> ndr, Kernel kernel) {
    if (launch_) {
      throw runtime_error(
          "Attempt to set multiple actions for the command group. Command group must consist "
          "of a single kernel or explicit memory operation.",
          -59);
    }
    check_range(ndr);
    kernel_name_ = detail::kernel_name<Kernel>();
    geometry_ = ndr;
    launch_ = [ndr, kernel = std::move(kernel)]() {
      detail::run_nd_range(ndr, detail::kernel_build<Kernel, Mode>(), &kernel, Mode);
    };
  }

 private:
  friend class queue;
  handler() = default;

  static void check_range(const nd_range<1>& ndr) {
    constexpr std::size_t limit = std::numeric_limits<int>::max();
    const std::size_t global = ndr.get_global_range().size();
    const std::size_t local = ndr.get_local_range().size();
    const std::size_t offset = ndr.get_offset();
    if (global > limit || local > limit || offset > limit || global + offset > limit) {
      throw runtime_error("Provided range is out of integer limits.", -30);
    }
  }

  std::function<void()> launch_;
  std::string kernel_name_;
  nd_range<1> geometry_{range<1>(0), range<1>(0)};
};

}  // namespace _V1
}  // namespace sycl
