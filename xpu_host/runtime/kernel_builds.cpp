// Which build of a kernel a module's launch runs, and the modes kernels are compiled for.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sycl/detail/kernel_builds.hpp>
#include <unordered_map>

#include "kernel_images.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

// Per kernel name: the modes it is compiled for, and whether that was already warned of.
struct kernel_modes {
  bool fibers = false;
  bool nested = false;
  bool warned = false;
};
std::mutex modes_mutex;
std::unordered_map<std::string, kernel_modes>& modes() {
  static std::unordered_map<std::string, kernel_modes> m;
  return m;
}
// A launch takes the lock: a fork waits for it, so that no child starts with it held.
const int fork_waits_for_modes = pthread_atfork(
    [] { modes_mutex.lock(); }, [] { modes_mutex.unlock(); }, [] { modes_mutex.unlock(); });

// A launcher that targets declared apart share inline runs in the mode of the copy the linker
// keeps: the other target's launches run in a mode it was not built for.
void warn_if_compiled_both_ways(const char* type_name) {
  const std::lock_guard<std::mutex> lock(modes_mutex);
  const auto found = modes().find(type_name);
  if (found == modes().end() || !found->second.fibers || !found->second.nested ||
      found->second.warned) {
    return;
  }
  found->second.warned = true;
  std::fprintf(stderr,
               "xpu_host: warning: the kernel _ZTS%s is compiled both by targets declared with "
               "xpu_host_work_items_wait_at_most_once and by targets that are not; a launcher of "
               "it that they share inline runs in one mode for all of them. Declare every target "
               "that compiles it alike.\n",
               type_name);
}

}  // namespace

bool note_kernel_mode(const char* type_name, group_mode mode) {
  // A type of an anonymous namespace is its source file's own: no other target compiles it.
  if (std::strstr(type_name, "_GLOBAL__N_")) return true;
  const std::lock_guard<std::mutex> lock(modes_mutex);
  kernel_modes& m = modes()[type_name];
  (mode == group_mode::nested ? m.nested : m.fibers) = true;
  return true;
}

work_item_fn find_kernel_build(module_images* images, const char* source, const char* type_name,
                               work_item_fn baseline) {
  warn_if_compiled_both_ways(type_name);
  if (!images) return baseline;
  for (const kernel_build_entry* build = image_kernel_builds(*images); build; build = build->next) {
    if (std::strcmp(build->source, source) == 0 && std::strcmp(build->type_name, type_name) == 0) {
      return build->run;
    }
  }
  return baseline;
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
