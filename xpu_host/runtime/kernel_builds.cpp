// Which build of a kernel a module's launch runs.
#include <cstdio>
#include <cstring>
#include <sycl/detail/kernel_builds.hpp>

#include "kernel_images.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

bool same_kernel(const kernel_build_entry& a, const kernel_build_entry& b) {
  return std::strcmp(a.source, b.source) == 0 && std::strcmp(a.type->name(), b.type->name()) == 0;
}

// A launcher that targets declared apart share inline runs in the mode of the copy the linker
// keeps: the other target's launches run in a mode it was not built for. A type of an anonymous
// namespace is its own source file's, which no other target compiles.
void warn_if_compiled_both_ways(const kernel_build_entry* binary,
                                const kernel_build_entry& kernel) {
  const char* name = kernel.type->name();
  if (std::strstr(name, "_GLOBAL__N_")) return;
  for (const kernel_build_entry* build = binary; build; build = build->next) {
    if (build->mode != kernel.mode && std::strcmp(build->type->name(), name) == 0) {
      std::fprintf(stderr,
                   "xpu_host: warning: the kernel _ZTS%s is compiled both by targets declared "
                   "with xpu_host_work_items_wait_at_most_once and by targets that are not; a "
                   "launcher of it that they share inline runs in one mode for all of them. "
                   "Declare every target that compiles it alike.\n",
                   name);
      return;
    }
  }
}

}  // namespace

work_item_fn find_kernel_build(module_images* images, const kernel_build_entry* binary,
                               const kernel_build_entry& kernel) {
  warn_if_compiled_both_ways(binary, kernel);
  if (!images) return kernel.run;
  for (const kernel_build_entry* build = image_kernel_builds(*images); build; build = build->next) {
    if (same_kernel(*build, kernel)) return build->run;
  }
  return kernel.run;
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
