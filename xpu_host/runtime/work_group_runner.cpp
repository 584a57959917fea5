#include "work_group_runner.hpp"

#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <stdexcept>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/exception.hpp>
#include <utility>

namespace ctx = boost::context;

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

// Thrown at a waiting work-item's barrier when its group is abandoned, to unwind its stack.
struct group_abandoned {};

// ready: not started; released: waited at the barrier, which has let it go on.
enum class item_state { ready, at_barrier, released, done, faulted };

thread_local work_group_runner* running_runner = nullptr;

// AddressSanitizer has to be told of every switch between the thread's stack and a fiber's:
// otherwise it takes fiber stack addresses for wild ones and skips cleaning the stack that an
// exception thrown in a work-item unwinds, which later shows as false reports.
#if defined(__SANITIZE_ADDRESS__)
void start_switch(void** fake_stack, const stack_bounds& to) {
  __sanitizer_start_switch_fiber(fake_stack, to.bottom, to.size);
}
// `from`, if given, learns the stack that was left.
void finish_switch(void* fake_stack, stack_bounds* from) {
  __sanitizer_finish_switch_fiber(fake_stack, from ? &from->bottom : nullptr,
                                  from ? &from->size : nullptr);
}
#else
void start_switch(void**, const stack_bounds&) {}
void finish_switch(void*, stack_bounds*) {}
#endif

// Stacks with a guard page below, whose shadow memory is cleared when they are freed: a fiber's
// first frame never returns, and the sanitizer would take the poison it leaves for that of
// whatever is mapped there next.
class fiber_stacks {
 public:
  ctx::stack_context allocate() { return stacks_.allocate(); }
  void deallocate(ctx::stack_context& stack) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(stack.sp) - stack.size, stack.size);
    stacks_.deallocate(stack);
  }

 private:
  ctx::protected_fixedsize_stack stacks_{work_group_runner::stack_bytes};
};

}  // namespace

struct work_group_runner::item {
  ctx::fiber self;  // the work-item's fiber while it is suspended
  ctx::fiber main;  // the runner's context while the work-item runs
  stack_bounds stack;
  item_state state = item_state::done;
};

work_group_runner& work_group_runner::of_this_thread() {
  thread_local work_group_runner runner;
  return runner;
}

namespace {

// The runner whose work-item is running on the calling thread.
work_group_runner& runner_in_kernel() {
  work_group_runner* runner = running_runner;
  if (!runner) throw std::logic_error("work-group services are only available inside a kernel");
  return *runner;
}

}  // namespace

work_group_runner::work_group_runner() : slm_(std::make_unique<slm_area>()) {}

// Fibers are only ever suspended between groups here. Each leaves its loop and ends when
// resumed, rather than being unwound by its destructor, so that the switches stay announced.
work_group_runner::~work_group_runner() {
  stopping_ = true;
  for (std::size_t lid = 0; lid < items_.size(); ++lid) resume(lid);
}

inline void work_group_runner::resume(std::size_t lid) {
  current_ = lid;
  item& it = *items_[lid];
  void* fake_stack = nullptr;
  start_switch(&fake_stack, it.stack);
  it.self = std::move(it.self).resume();
  finish_switch(fake_stack, nullptr);
}

inline void work_group_runner::suspend(std::size_t lid) {
  item& it = *items_[lid];
  void* fake_stack = nullptr;
  start_switch(&fake_stack, thread_stack_);
  it.main = std::move(it.main).resume();
  finish_switch(fake_stack, &thread_stack_);
}

void work_group_runner::run_item(std::size_t lid) {
  item& it = *items_[lid];
  const std::size_t local = ndr_->get_local_range().size();
  const std::size_t global_id = ndr_->get_offset() + group_ * local + lid;
  try {
    run_(kernel_, nd_item<1>(global_id, lid, group_, *ndr_));
    it.state = item_state::done;
  } catch (const group_abandoned&) {
    it.state = item_state::done;
  } catch (...) {
    if (!fault_) fault_ = std::current_exception();
    it.state = item_state::faulted;
  }
}

std::exception_ptr work_group_runner::run_group(const nd_range<1>& ndr, std::size_t group,
                                                work_item_fn run, const void* kernel) {
  if (running_runner) throw std::logic_error("a kernel cannot launch kernels");
  const std::size_t local = ndr.get_local_range().size();
  while (items_.size() < local) {
    const std::size_t lid = items_.size();
    auto it = std::make_unique<item>();
    fiber_stacks stacks;
    const ctx::stack_context stack = stacks.allocate();
    it->stack = {static_cast<char*>(stack.sp) - stack.size, stack.size};
    it->self = ctx::fiber(std::allocator_arg, ctx::preallocated(stack.sp, stack.size, stack),
                          std::move(stacks), [this, lid](ctx::fiber&& main) -> ctx::fiber {
                            finish_switch(nullptr, &thread_stack_);
                            items_[lid]->main = std::move(main);
                            while (!stopping_) {
                              run_item(lid);
                              suspend(lid);
                            }
                            // Leaving for good: the fiber's stack is freed after the switch.
                            start_switch(nullptr, thread_stack_);
                            return std::move(items_[lid]->main);
                          });
    items_.push_back(std::move(it));
  }
  ndr_ = &ndr;
  group_ = group;
  run_ = run;
  kernel_ = kernel;
  fault_ = nullptr;
  abandoning_ = false;
  slm_size_ = 0;

  // The work-group services find this runner while its work-items run; set once per group,
  // since a thread-local access costs as much as a fiber switch.
  struct running_scope {
    explicit running_scope(work_group_runner* runner) { running_runner = runner; }
    ~running_scope() { running_runner = nullptr; }
  } scope(this);
  return run_passes(local);
}

std::exception_ptr work_group_runner::run_passes(std::size_t local) {
  for (std::size_t lid = 0; lid < local; ++lid) items_[lid]->state = item_state::ready;
  // Each pass runs every ready work-item until it ends or reaches the barrier; a pass that
  // leaves all unfinished work-items at the barrier releases them for the next pass.
  for (;;) {
    std::size_t waiting = 0, finished = 0;
    for (std::size_t lid = 0; lid < local; ++lid) {
      item& it = *items_[lid];
      if (it.state == item_state::ready || it.state == item_state::released) {
        resume(lid);
        if (fault_) {
          abandon_waiting();
          return fault_;
        }
      }
      waiting += it.state == item_state::at_barrier;
      finished += it.state == item_state::done;
    }
    if (waiting == 0) return nullptr;
    if (finished != 0) {
      // The waiting work-items could never be released: report it instead of hanging.
      abandon_waiting();
      return std::make_exception_ptr(kernel_fault(
          std::to_string(finished) + " of the " + std::to_string(local) +
          " work-items of a work-group ended without reaching the barrier the others wait at"));
    }
    for (std::size_t lid = 0; lid < local; ++lid) items_[lid]->state = item_state::released;
  }
}

void work_group_runner::abandon_waiting() {
  abandoning_ = true;
  for (std::size_t lid = 0; lid < items_.size(); ++lid) {
    const item_state state = items_[lid]->state;
    if (state == item_state::at_barrier || state == item_state::released) resume(lid);
  }
}

void work_group_runner::barrier() {
  const std::size_t lid = current_;
  items_[lid]->state = item_state::at_barrier;
  suspend(lid);
  if (abandoning_) throw group_abandoned{};
}

void* work_group_runner::slm_init(std::size_t bytes) {
  if (bytes > slm_capacity) {
    throw kernel_fault("shared local memory of " + std::to_string(bytes) +
                       " bytes requested; a work-group has " + std::to_string(slm_capacity));
  }
  slm_size_ = std::max(slm_size_, bytes);
  return slm_->bytes;
}

void* work_group_runner::slm_block(std::uint32_t byte_offset, std::size_t bytes) {
  if (std::size_t{byte_offset} + bytes > slm_size_) {
    throw kernel_fault("shared local memory access of " + std::to_string(bytes) +
                       " bytes at offset " + std::to_string(byte_offset) + " is outside the " +
                       std::to_string(slm_size_) + " bytes the work-group declared");
  }
  return slm_->bytes + byte_offset;
}

// Defined here, with the runner, so that the switch at the barrier is inline in the service the
// kernel calls: after a switch, each return the CPU has not seen the call of is mispredicted.
void* group_slm_init(std::size_t bytes) { return runner_in_kernel().slm_init(bytes); }
void* group_slm_block(std::uint32_t byte_offset, std::size_t bytes) {
  return runner_in_kernel().slm_block(byte_offset, bytes);
}
void group_barrier() { runner_in_kernel().barrier(); }

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
