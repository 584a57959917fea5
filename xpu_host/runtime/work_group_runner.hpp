#pragma once
// Runs the work-items of one work-group at a time on the calling thread, in one of two ways:
// - as fibers, one persistent fiber per local id, so that a work-item can wait at any barrier
//   while the others of its group run on;
// - nested: each work-item a plain call, whose barrier calls the work-items after it. No stack
//   is switched between work-items: a switch saves MXCSR, which waits for every vector operation
//   in flight, and leaves returns that the CPU mispredicts. It follows kernels whose work-items
//   wait at the barrier at most once, and runs only those declared so.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sycl/detail/executor.hpp>
#include <vector>

#include "guarded_stacks.hpp"
#include "persistent_fiber.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {

class work_group_runner {
 public:
  // Stack of each work-item, with a guard page below it so that an overflow faults. Nested
  // work-items share one stack of this much per work-item of the group. The fibers' stacks are
  // one region, mapped anew when a group needs more of them.
  static constexpr std::size_t stack_bytes = 256 * 1024;
  static constexpr std::size_t slm_capacity = 64 * 1024;

  // The runner of the calling thread, created on first use and kept for the thread's life.
  static work_group_runner& of_this_thread();

  ~work_group_runner();

  // Runs every work-item of `group`. Returns the fault of the first work-item that failed
  // (the group is then abandoned, no work-item left inside the kernel), or null.
  std::exception_ptr run_group(const nd_range<1>& ndr, std::size_t group, work_item_fn run,
                               const void* kernel, group_mode mode);

  void* slm_init(std::size_t bytes);
  // The `bytes` from `byte_offset` of the group's area; throws unless they lie in what it declared.
  void* slm_block(std::uint32_t byte_offset, std::size_t bytes);
  void barrier();

 private:
  // ready: not started; released: waited at the barrier, which has let it go on.
  enum class item_state : unsigned char { ready, at_barrier, released, done, faulted };

  work_group_runner();
  // The stacks and fibers the group needs, kept for later groups. Throws sycl::runtime_error if
  // the stacks cannot be mapped.
  void make_stacks();
  void run_item(std::size_t lid);
  void end_pass();
  void abandon(std::exception_ptr fault);
  // Fibers.
  void run_passes();
  void abandon_waiting();
  void fiber_barrier();
  // Nested calls.
  void run_chain(std::size_t first);
  void nested_barrier();

  // Each region outlives the fibers on it.
  std::unique_ptr<guarded_stacks> fiber_stacks_;
  std::vector<std::unique_ptr<persistent_fiber>> fibers_;  // one per local id
  std::unique_ptr<guarded_stacks> nested_stack_;
  std::unique_ptr<persistent_fiber> nested_;  // the fiber nested work-items run on
  std::vector<item_state> states_;
  struct alignas(64) slm_area {
    std::byte bytes[slm_capacity];
  };
  std::unique_ptr<slm_area> slm_;
  std::size_t slm_size_ = 0;  // the largest size the running group declared
  // The group being run.
  const nd_range<1>* ndr_ = nullptr;
  std::size_t local_ = 0;
  std::size_t group_ = 0;
  work_item_fn run_ = nullptr;
  const void* kernel_ = nullptr;
  bool nested_mode_ = false;
  std::size_t current_ = 0;
  std::size_t waiting_ = 0, finished_ = 0;  // of the current pass
  bool released_ = false;  // the pass has ended, every unfinished work-item at the barrier
  bool abandoning_ = false;
  std::exception_ptr fault_;
};

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
