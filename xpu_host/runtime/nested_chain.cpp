// A work-group run as nested calls: work-items start in order of local id, each as a plain call,
// and a work-item's barrier runs the work-items after it before it returns. When the last one
// reaches the barrier, every work-item has; each then goes on as the calls return, the last
// first. Only a second barrier is beyond it: the work-items below are still inside the first.
#include <string>
#include <sycl/exception.hpp>

#include "group_abandoned.hpp"
#include "work_group_runner.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {

void work_group_runner::run_chain(std::size_t first) {
  for (std::size_t lid = first; lid < local_; ++lid) {
    current_ = lid;
    run_item(lid);
    if (states_[lid] == item_state::faulted) abandoning_ = true;
    // Once the group is past its barrier, every work-item has started.
    if (abandoning_ || released_) return;
    ++finished_;
    if (lid + 1 == local_) end_pass();
  }
}

void work_group_runner::nested_barrier() {
  if (abandoning_) throw group_abandoned{};
  const std::size_t lid = current_;
  if (released_) {
    abandon(std::make_exception_ptr(kernel_fault(
        "work-item " + std::to_string(lid) + " of work-group " + std::to_string(group_) +
        " waited at a second barrier, but its kernel's build declares that its work-items wait "
        "at most once (xpu_host_work_items_wait_at_most_once): its work-groups run as nested "
        "calls, which cannot follow a second barrier")));
    throw group_abandoned{};
  }
  states_[lid] = item_state::at_barrier;
  ++waiting_;
  if (lid + 1 < local_) {
    run_chain(lid + 1);
  } else {
    end_pass();
  }
  current_ = lid;
  if (abandoning_) throw group_abandoned{};
  states_[lid] = item_state::released;
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
