#pragma once
// Runs the work-items of one work-group at a time on the calling thread, as fibers: one
// persistent fiber per local id, so that a work-item can wait at the barrier while the others
// of its group run on.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sycl/detail/executor.hpp>
#include <vector>

namespace sycl {
inline namespace _V1 {
namespace detail {

// A stack's lowest address and size, as the address sanitizer is told of them.
struct stack_bounds {
  const void* bottom = nullptr;
  std::size_t size = 0;
};

class work_group_runner {
 public:
  // Stack of each work-item, with a guard page below it so that an overflow faults.
  static constexpr std::size_t stack_bytes = 256 * 1024;
  static constexpr std::size_t slm_capacity = 64 * 1024;

  // The runner of the calling thread, created on first use and kept for the thread's life.
  static work_group_runner& of_this_thread();

  ~work_group_runner();

  // Runs every work-item of `group`. Returns the fault of the first work-item that failed
  // (the group is then abandoned, no fiber left inside the kernel), or null.
  std::exception_ptr run_group(const nd_range<1>& ndr, std::size_t group, work_item_fn run,
                               const void* kernel);

  void* slm_init(std::size_t bytes);
  // The `bytes` from `byte_offset` of the group's area; throws unless they lie in what it declared.
  void* slm_block(std::uint32_t byte_offset, std::size_t bytes);
  void barrier();

 private:
  struct item;
  work_group_runner();
  std::exception_ptr run_passes(std::size_t local);
  void resume(std::size_t lid);
  void suspend(std::size_t lid);
  void run_item(std::size_t lid);
  void abandon_waiting();

  std::vector<std::unique_ptr<item>> items_;
  struct alignas(64) slm_area {
    std::byte bytes[slm_capacity];
  };
  std::unique_ptr<slm_area> slm_;
  std::size_t slm_size_ = 0;  // the largest size the running group declared
  // The group being run.
  const nd_range<1>* ndr_ = nullptr;
  std::size_t group_ = 0;
  work_item_fn run_ = nullptr;
  const void* kernel_ = nullptr;
  std::size_t current_ = 0;
  bool abandoning_ = false;
  bool stopping_ = false;      // set when the runner ends: each fiber then leaves its loop
  stack_bounds thread_stack_;  // of the thread that resumes the fibers
  std::exception_ptr fault_;
};

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
