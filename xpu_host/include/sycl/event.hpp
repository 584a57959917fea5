#pragma once
// Completion event of one submission, with its profiling times and what it ran.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sycl/range.hpp>
#include <type_traits>

namespace sycl {
inline namespace _V1 {

class queue;

namespace info {
namespace event_profiling {
struct command_submit {};
struct command_start {};
struct command_end {};
}  // namespace event_profiling
}  // namespace info

namespace detail {
// The clock of launch times: nanoseconds of std::chrono::steady_clock.
inline std::uint64_t launch_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a finished launch leaves behind; times are of launch_clock_ns.
struct launch_info {
  // The queue that ran it, for the queue's owner to tell which one that was.
  const queue* source = nullptr;
  std::string kernel_name;
  nd_range<1> geometry{range<1>(0), range<1>(0)};
  std::uint64_t submit_ns = 0;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};
}  // namespace detail

class event {
 public:
  event() = default;
  explicit event(std::shared_ptr<const detail::launch_info> info) : info_(std::move(info)) {}

  // Submissions complete before submit returns, so there is never anything to wait for.
  void wait() {}

  template <typename Param>
  std::uint64_t get_profiling_info() const {
    if (!info_) return 0;
    if constexpr (std::is_same_v<Param, info::event_profiling::command_submit>) {
      return info_->submit_ns;
    } else if constexpr (std::is_same_v<Param, info::event_profiling::command_start>) {
      return info_->start_ns;
    } else {
      static_assert(std::is_same_v<Param, info::event_profiling::command_end>);
      return info_->end_ns;
    }
  }

  // Host-layer access for the profiler record; empty for an event that ran no kernel.
  const detail::launch_info* launch() const { return info_.get(); }

 private:
  std::shared_ptr<const detail::launch_info> info_;
};

}  // namespace _V1
}  // namespace sycl
