// A module's kernel images: which one this CPU runs, where it is, and its loading, checked first
// so that nothing of an image from another build, or of a broken file, ever runs.
#include "kernel_images.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sycl/exception.hpp>

#include "binary_file.hpp"
#include "cpu_features.hpp"
#include "image_file.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {

struct module_images {
  const void* anchor;
  std::string identity;
  // The widest image this CPU runs; null if none does.
  const char* file;
  bool loaded = false;
  const kernel_build_entry* builds = nullptr;
};

namespace {

// One image load at a time, and every launch's look at its module's images. A fork waits for it,
// so that no child starts with it held by a thread that does not exist there.
std::mutex loading;
const int fork_waits_for_loading =
    pthread_atfork([] { loading.lock(); }, [] { loading.unlock(); }, [] { loading.unlock(); });

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

[[noreturn]] void cannot_load(const std::string& path, const std::string& reason) {
  throw runtime_error("cannot load the kernel image " + path + ": " + reason, -42);
}

const kernel_build_entry* load(const module_images& images) {
  std::string module;
  try {
    module = binary_file_of(images.anchor);
  } catch (const std::runtime_error& e) {
    cannot_load(images.file, std::string("its module's file is unknown: ") + e.what());
  }
  const std::string path = module.substr(0, module.rfind('/') + 1) + images.file;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_load(path, std::strerror(errno));
  std::string reason;
  try {
    const std::string identity = hex(image_identity(fd));
    if (identity != images.identity) {
      reason = "it comes from another build of its module (build " + identity + ", the module's " +
               images.identity + "): rebuild the module and its images together";
    }
  } catch (const std::runtime_error& e) {
    reason = e.what();
  }
  // Loaded through the descriptor that was checked, so that it is the same file. The descriptor
  // stays open while the image is loaded, for the life of the process: the loader knows the image
  // by this name, and would take a later image opened under a reused number for it.
  void* handle = nullptr;
  if (reason.empty()) {
    handle = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = dlerror();
      reason = error ? error : "the dynamic linker refused it";
    }
  }
  if (!handle) {
    close(fd);
    cannot_load(path, reason);
  }
  const auto builds = reinterpret_cast<const kernel_build_entry* (*)()>(
      dlsym(handle, "xpu_host_kernel_image_builds"));
  if (!builds) cannot_load(path, "it lists no kernel builds");
  return builds();
}

}  // namespace

module_images* register_kernel_images(const void* anchor, const char* identity,
                                      std::initializer_list<kernel_image> images) {
  const kernel_image* widest = nullptr;
  for (const kernel_image& image : images) {
    if (cpu_runs(image.set) && (!widest || image.set > widest->set)) widest = &image;
  }
  return new module_images{anchor, identity, widest ? widest->file : nullptr};
}

const kernel_build_entry* image_kernel_builds(module_images& images) {
  const std::lock_guard<std::mutex> lock(loading);
  if (!images.loaded && images.file) {
    images.builds = load(images);
    images.loaded = true;
  }
  return images.builds;
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
