// The registry of kernel builds, and the loading of the modules' kernel images.
#include <dlfcn.h>

#include <array>
#include <mutex>
#include <string>
#include <sycl/detail/kernel_builds.hpp>
#include <sycl/exception.hpp>
#include <unordered_map>
#include <vector>

#include "cpu_features.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

constexpr std::size_t instruction_sets = 3;
using builds = std::array<work_item_fn, instruction_sets>;

// Registrations come from static initialisers, in any order: each table is made at first use.
struct registry {
  std::mutex mutex;
  std::unordered_map<std::string, builds> kernels;
};
registry& kernel_registry() {
  static registry r;
  return r;
}

// Image files not loaded yet. Its lock is never held while loading: a module registers its images
// while the dynamic linker loads it, and a thread loading an image waits for the linker.
struct pending_images {
  std::mutex mutex;
  std::vector<std::string> files;
};
pending_images& pending() {
  static pending_images p;
  return p;
}

// One image load at a time, so that a launch finds every image loaded that was pending before it.
std::mutex loading;

std::string directory_of(const void* anchor) {
  Dl_info info{};
  if (!dladdr(anchor, &info) || !info.dli_fname) return ".";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void load_pending_images() {
  const std::lock_guard<std::mutex> load(loading);
  for (;;) {
    std::string file;
    {
      const std::lock_guard<std::mutex> lock(pending().mutex);
      if (pending().files.empty()) return;
      file = pending().files.back();
    }
    // Local: the image's own copies of inline code, built for wider vector units, must never
    // stand in for anyone else's.
    if (!dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      const char* error = dlerror();
      throw runtime_error("cannot load the kernel image " + file + ": " + (error ? error : "?"),
                          -42);
    }
    const std::lock_guard<std::mutex> lock(pending().mutex);
    pending().files.pop_back();
  }
}

}  // namespace

void register_kernel_build(const std::string& name, instruction_set set, work_item_fn run) {
  registry& r = kernel_registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  r.kernels[name][static_cast<std::size_t>(set)] = run;
}

void register_kernel_images(const void* anchor, std::initializer_list<kernel_image> images) {
  const kernel_image* widest = nullptr;
  for (const kernel_image& image : images) {
    if (cpu_runs(image.set) && (!widest || image.set > widest->set)) widest = &image;
  }
  if (!widest) return;
  const std::string file = directory_of(anchor) + "/" + widest->file;
  const std::lock_guard<std::mutex> lock(pending().mutex);
  pending().files.push_back(file);
}

work_item_fn find_kernel_build(const std::string& name) {
  load_pending_images();
  registry& r = kernel_registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  const auto found = r.kernels.find(name);
  if (found != r.kernels.end()) {
    for (std::size_t set = instruction_sets; set-- > 0;) {
      if (found->second[set] && cpu_runs(static_cast<instruction_set>(set))) {
        return found->second[set];
      }
    }
  }
  throw runtime_error("no build of the kernel " + name + " runs on this CPU", -46);
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
