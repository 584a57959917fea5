#pragma once
// A fiber that lives as long as its owner and runs its body once each time it is resumed: the
// body suspends it when done, and may suspend it in between. It runs on a stack of a
// guarded_stacks region, which outlives it.
#include <sanitizer/common_interface_defs.h>

#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <utility>

namespace sycl {
inline namespace _V1 {
namespace detail {

// A stack's lowest address and size, as the address sanitizer is told of them.
struct stack_bounds {
  const void* bottom = nullptr;
  std::size_t size = 0;
};

class persistent_fiber {
 public:
  // `body()` runs on the fiber, on `stack`, each time it is resumed, and must end by calling
  // suspend().
  template <typename Body>
  persistent_fiber(boost::context::stack_context stack, Body body);
  // Resumes the fiber one last time, so that it leaves its loop and ends with the switch
  // announced, rather than being unwound by the fiber's destructor.
  ~persistent_fiber();
  persistent_fiber(const persistent_fiber&) = delete;
  persistent_fiber& operator=(const persistent_fiber&) = delete;

  // From the thread: runs the fiber until it suspends.
  void resume();
  // From inside the fiber: back to the thread that resumed it.
  void suspend();

 private:
  boost::context::fiber self_;  // the fiber while it is suspended
  boost::context::fiber main_;  // the thread's context while the fiber runs
  stack_bounds stack_;
  stack_bounds thread_stack_;  // of the thread that resumed the fiber
  bool stopping_ = false;
};

// AddressSanitizer has to be told of every switch between the thread's stack and a fiber's:
// otherwise it takes fiber stack addresses for wild ones and skips cleaning the stack that an
// exception thrown on a fiber unwinds, which later shows as false reports.
#if defined(__SANITIZE_ADDRESS__)
inline void start_switch(void** fake_stack, const stack_bounds& to) {
  __sanitizer_start_switch_fiber(fake_stack, to.bottom, to.size);
}
// `from`, if given, learns the stack that was left.
inline void finish_switch(void* fake_stack, stack_bounds* from) {
  __sanitizer_finish_switch_fiber(fake_stack, from ? &from->bottom : nullptr,
                                  from ? &from->size : nullptr);
}
#else
inline void start_switch(void**, const stack_bounds&) {}
inline void finish_switch(void*, stack_bounds*) {}
#endif

// The fiber's stack belongs to its region, which frees it: the fiber's end frees nothing.
struct borrowed_stack {
  void deallocate(boost::context::stack_context&) noexcept {}
};

template <typename Body>
persistent_fiber::persistent_fiber(boost::context::stack_context stack, Body body)
    : stack_{static_cast<char*>(stack.sp) - stack.size, stack.size} {
  self_ = boost::context::fiber(
      std::allocator_arg, boost::context::preallocated(stack.sp, stack.size, stack),
      borrowed_stack{}, [this, body](boost::context::fiber&& main) -> boost::context::fiber {
        finish_switch(nullptr, &thread_stack_);
        main_ = std::move(main);
        while (!stopping_) body();
        // Leaving for good: the fiber's stack is freed after the switch.
        start_switch(nullptr, thread_stack_);
        return std::move(main_);
      });
}

inline persistent_fiber::~persistent_fiber() {
  stopping_ = true;
  resume();
}

inline void persistent_fiber::resume() {
  void* fake_stack = nullptr;
  start_switch(&fake_stack, stack_);
  self_ = std::move(self_).resume();
  finish_switch(fake_stack, nullptr);
}

inline void persistent_fiber::suspend() {
  void* fake_stack = nullptr;
  start_switch(&fake_stack, thread_stack_);
  main_ = std::move(main_).resume();
  finish_switch(fake_stack, &thread_stack_);
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
