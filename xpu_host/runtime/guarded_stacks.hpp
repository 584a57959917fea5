#pragma once
// Work-item stacks, mapped together in one region, each with a guard page below it. Everything
// built on the headers probes each page it grows the stack by (-fstack-clash-protection), so an
// overflow stops at the guard however large the frame that overflows.
#include <boost/context/stack_context.hpp>
#include <cstddef>

namespace sycl {
inline namespace _V1 {
namespace detail {

class guarded_stacks {
 public:
  // `count` stacks of `size` bytes, a multiple of the page size. Throws sycl::runtime_error,
  // naming the stack size and the system's reason, if they cannot be mapped or guarded.
  guarded_stacks(std::size_t count, std::size_t size);
  ~guarded_stacks();
  guarded_stacks(const guarded_stacks&) = delete;
  guarded_stacks& operator=(const guarded_stacks&) = delete;

  std::size_t size() const { return size_; }
  // Stack `i`, its top and size as a fiber takes them.
  boost::context::stack_context operator[](std::size_t i) const;

 private:
  void install_guards();
  void unmap() noexcept;

  std::size_t count_, size_;
  std::size_t bytes_;  // of the region, guards included
  char* base_ = nullptr;
  std::size_t mappings_ = 0;  // that the region counts for in the process's memory map
};

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
