#pragma once
// Command-group handler: records the one kernel launch of a command group.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <sycl/detail/executor.hpp>
#include <sycl/exception.hpp>
#include <sycl/nd_item.hpp>
#include <typeinfo>

namespace sycl {
inline namespace _V1 {

class queue;

class handler {
 public:
  template <typename KernelName = void, typename Kernel>
  void parallel_for(nd_range<1> ndr, Kernel kernel) {
    if (launch_) {
      throw runtime_error(
          "Attempt to set multiple actions for the command group. Command group must consist "
          "of a single kernel or explicit memory operation.",
          -59);
    }
    check_range(ndr);
    // Unnamed lambdas are known to the runtime by their mangled type name.
    kernel_name_ = std::string("_ZTS") + typeid(Kernel).name();
    geometry_ = ndr;
    launch_ = [ndr, kernel = std::move(kernel)]() {
      // One record for each kernel type.
      static detail::kernel_barrier_use barriers{detail::barrier_use::unknown};
      detail::run_nd_range(
          ndr,
          [](const void* k, std::size_t global_id, std::size_t local_id, std::size_t group,
             const nd_range<1>& ndr) {
            (*static_cast<const Kernel*>(k))(nd_item<1>(global_id, local_id, group, ndr));
          },
          &kernel, barriers);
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
