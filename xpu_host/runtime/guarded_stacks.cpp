// Guards go in with madvise(MADV_GUARD_INSTALL) where the kernel has it (Linux 6.13+): that
// marks a page without splitting the mapping, so a region of any number of stacks stays one
// mapping. Elsewhere (older kernels, valgrind) a guard is a page made inaccessible by mprotect,
// which splits the region into a mapping per guard and one per stack.
#include "guarded_stacks.hpp"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <sycl/exception.hpp>
#include <system_error>

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

const std::size_t page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The stacks may hold at most three quarters of the mappings the kernel allows a process: past
// its limit, PyTorch, OpenMP and malloc fail wherever they map memory, some by ending the
// process, where a stack refused here only fails its launch. With guard advice a region is one
// mapping and this is never near. It bounds the fallback, two mappings per stack, which at the
// default limit still fits groups of 1024 on 16 threads (32768) and leaves the rest of the
// process 16384, ten times what a process with PyTorch maps here. Read when the library loads:
// a child forked while a launch read it would find it never read.
const std::size_t mapping_budget = [] {
  std::size_t limit = 65530;  // the kernel's default
  if (std::size_t configured = 0; std::ifstream("/proc/sys/vm/max_map_count") >> configured) {
    limit = configured;
  }
  return limit / 4 * 3;
}();

std::atomic<std::size_t> mappings_held{0};

}  // namespace

guarded_stacks::guarded_stacks(std::size_t count, std::size_t size)
    : count_(count), size_(size), bytes_(count * (page_size + size)) {
  void* region =
      mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) {
    const int error = errno;
    throw runtime_error("cannot map the work-item stacks, " + std::to_string(count_) + " of " +
                            std::to_string(size_) + " bytes with a guard page each: " +
                            std::system_category().message(error),
                        -6);  // out of host memory
  }
  base_ = static_cast<char*>(region);
  try {
    install_guards();
  } catch (...) {
    unmap();
    throw;
  }
}

guarded_stacks::~guarded_stacks() { unmap(); }

boost::context::stack_context guarded_stacks::operator[](std::size_t i) const {
  boost::context::stack_context stack;
  stack.size = size_;
  stack.sp = base_ + (i + 1) * (page_size + size_);
  return stack;
}

// The guard of stack `i` is the page below it.
void guarded_stacks::install_guards() {
  const auto guard = [this](std::size_t i) { return base_ + i * (page_size + size_); };
  const auto refuse = [this](const std::string& why) {
    return runtime_error("cannot guard the work-item stacks, " + std::to_string(count_) + " of " +
                             std::to_string(size_) + " bytes: " + why,
                         -6);
  };
  const bool advice = madvise(guard(0), page_size, MADV_GUARD_INSTALL) == 0;
  if (!advice && errno != EINVAL) throw refuse(std::system_category().message(errno));
  const std::size_t needed = advice ? 1 : 2 * count_;
  if (mappings_held.fetch_add(needed) + needed > mapping_budget) {
    mappings_held.fetch_sub(needed);
    throw refuse("that would take them past " + std::to_string(mapping_budget) +
                 " memory mappings, three quarters of the process's vm.max_map_count");
  }
  mappings_ = needed;
  for (std::size_t i = advice ? 1 : 0; i < count_; ++i) {
    const int result = advice ? madvise(guard(i), page_size, MADV_GUARD_INSTALL)
                              : mprotect(guard(i), page_size, PROT_NONE);
    if (result != 0) throw refuse(std::system_category().message(errno));
  }
}

// The shadow memory is cleared too: a fiber's first frame never returns, and AddressSanitizer
// would take the poison it leaves for that of whatever is mapped there next. Unmapping whole
// mappings cannot fail.
void guarded_stacks::unmap() noexcept {
  ASAN_UNPOISON_MEMORY_REGION(base_, bytes_);
  munmap(base_, bytes_);
  mappings_held.fetch_sub(mappings_);
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
