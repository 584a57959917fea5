#include "work_group_runner.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <sycl/detail/work_group.hpp>
#include <sycl/exception.hpp>
#include <utility>

#include "group_abandoned.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

// Read by every work-group service a kernel calls. With the initial-exec model a read is one
// load, where the default model of a shared library calls the dynamic linker's lookup; the
// variable is a pointer, which fits the space kept for libraries loaded later.
[[gnu::tls_model("initial-exec")]] thread_local work_group_runner* running_runner = nullptr;

// The runner whose work-item is running on the calling thread.
work_group_runner& runner_in_kernel() {
  work_group_runner* runner = running_runner;
  if (!runner) throw std::logic_error("work-group services are only available inside a kernel");
  return *runner;
}

}  // namespace

work_group_runner& work_group_runner::of_this_thread() {
  thread_local work_group_runner runner;
  return runner;
}

work_group_runner::work_group_runner() : slm_(std::make_unique<slm_area>()) {}

// The fibers are only ever suspended between groups here; each ends when it is destroyed.
work_group_runner::~work_group_runner() = default;

void work_group_runner::run_item(std::size_t lid) {
  const std::size_t global_id = ndr_->get_offset() + group_ * local_ + lid;
  try {
    run_(kernel_, global_id, lid, group_, *ndr_);
    states_[lid] = item_state::done;
  } catch (const group_abandoned&) {
    states_[lid] = item_state::done;
  } catch (...) {
    if (!fault_) fault_ = std::current_exception();
    states_[lid] = item_state::faulted;
  }
}

std::exception_ptr work_group_runner::run_group(const nd_range<1>& ndr, std::size_t group,
                                                work_item_fn run, const void* kernel,
                                                group_mode mode) {
  if (running_runner) throw std::logic_error("a kernel cannot launch kernels");
  ndr_ = &ndr;
  local_ = ndr.get_local_range().size();
  group_ = group;
  run_ = run;
  kernel_ = kernel;
  nested_mode_ = mode == group_mode::nested;
  fault_ = nullptr;
  abandoning_ = released_ = false;
  slm_size_ = 0;
  waiting_ = finished_ = 0;
  states_.assign(local_, item_state::ready);
  try {
    make_stacks();
  } catch (...) {
    // Fails the launch, on the thread that submitted it.
    return std::current_exception();
  }

  // The work-group services find this runner while its work-items run.
  struct running_scope {
    explicit running_scope(work_group_runner* runner) { running_runner = runner; }
    ~running_scope() { running_runner = nullptr; }
  } scope(this);
  if (nested_mode_) {
    nested_->resume();
  } else {
    run_passes();
  }
  return fault_;
}

void work_group_runner::make_stacks() {
  if (nested_mode_) {
    if (nested_ && nested_stack_->size() >= local_ * stack_bytes) return;
    nested_.reset();
    nested_stack_.reset();
    nested_stack_ = std::make_unique<guarded_stacks>(1, local_ * stack_bytes);
    nested_ = std::make_unique<persistent_fiber>((*nested_stack_)[0], [this] {
      run_chain(0);
      nested_->suspend();
    });
  } else if (fibers_.size() < local_) {
    fibers_.clear();
    fiber_stacks_.reset();
    fiber_stacks_ = std::make_unique<guarded_stacks>(local_, stack_bytes);
    for (std::size_t lid = 0; lid < local_; ++lid) {
      fibers_.push_back(std::make_unique<persistent_fiber>((*fiber_stacks_)[lid], [this, lid] {
        run_item(lid);
        fibers_[lid]->suspend();
      }));
    }
  }
}

// Every work-item has ended or waits at the barrier: release them, unless some ended without
// reaching the barrier the others wait at, which they would wait for forever.
void work_group_runner::end_pass() {
  if (waiting_ == 0) return;
  if (finished_ != 0) {
    abandon(std::make_exception_ptr(kernel_fault(
        std::to_string(finished_) + " of the " + std::to_string(local_) +
        " work-items of a work-group ended without reaching the barrier the others wait at")));
    return;
  }
  released_ = true;
}

void work_group_runner::abandon(std::exception_ptr fault) {
  if (!fault_) fault_ = std::move(fault);
  abandoning_ = true;
}

// Each pass runs every ready work-item until it ends or reaches the barrier; a pass that
// leaves all unfinished work-items at the barrier releases them for the next pass.
void work_group_runner::run_passes() {
  for (;;) {
    waiting_ = finished_ = 0;
    released_ = false;
    for (std::size_t lid = 0; lid < local_; ++lid) {
      const item_state state = states_[lid];
      if (state == item_state::ready || state == item_state::released) {
        current_ = lid;
        fibers_[lid]->resume();
        if (fault_) {
          abandon_waiting();
          return;
        }
        waiting_ += states_[lid] == item_state::at_barrier;
        finished_ += states_[lid] == item_state::done;
      }
    }
    end_pass();
    if (!released_) {
      if (abandoning_) abandon_waiting();
      return;
    }
    for (std::size_t lid = 0; lid < local_; ++lid) {
      if (states_[lid] == item_state::at_barrier) states_[lid] = item_state::released;
    }
  }
}

// Resumes every waiting work-item, whose barrier then throws to unwind it.
void work_group_runner::abandon_waiting() {
  abandoning_ = true;
  for (std::size_t lid = 0; lid < local_; ++lid) {
    const item_state state = states_[lid];
    if (state == item_state::at_barrier || state == item_state::released) {
      current_ = lid;
      fibers_[lid]->resume();
    }
  }
}

// A work-item of an abandoned group never waits: one that catches the abandonment and waits
// again would otherwise stay suspended inside the old kernel.
void work_group_runner::fiber_barrier() {
  if (abandoning_) throw group_abandoned{};
  const std::size_t lid = current_;
  states_[lid] = item_state::at_barrier;
  fibers_[lid]->suspend();
  if (abandoning_) throw group_abandoned{};
}

void work_group_runner::barrier() {
  if (nested_mode_) {
    nested_barrier();
  } else {
    fiber_barrier();
  }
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
