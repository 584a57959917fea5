/*
 * Calls a handler's stored launch directly, between two clock readings, and returns an event
 * carrying them.
 */
#include <memory>
#include <sycl/queue.hpp>

namespace sycl {
inline namespace _V1 {

event queue::run(handler& h) const {
  if (!h.launch_) return event();
  auto info = std::make_shared<detail::launch_info>();
  info->source = this;
  info->kernel_name = h.kernel_name_;
  info->geometry = h.geometry_;
  info->submit_ns = detail::launch_clock_ns();
  info->start_ns = info->submit_ns;
  // If this throws, the exception passes to the caller and no event is made.
  h.launch_();
  info->end_ns = detail::launch_clock_ns();
  return event(std::move(info));
}

}  // namespace _V1
}  // namespace sycl
