#pragma once
// Builds of one kernel for several instruction sets. A module's own code is built for any x86-64;
// its kernels are built again, as images, for the vector units a CPU may have (CMake's
// xpu_host_kernel_images). Each binary (module or image) lists the builds of the kernels it was
// compiled with, and a module's launch runs its own image's build of the kernel where the CPU
// runs one, its own baseline build otherwise, as a device runtime finds a kernel in the images
// registered by its program. Every build gives the same bits.
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <sycl/detail/executor.hpp>
#include <sycl/nd_item.hpp>
#include <typeinfo>

namespace sycl {
inline namespace _V1 {
namespace detail {

// Ordered: each runs on the CPUs that run the one after it.
enum class instruction_set : unsigned char { baseline, avx2_f16c, avx512_fp16 };

// What the code including this is compiled for.
#if defined(__AVX512FP16__) && defined(__AVX512VL__) && defined(__AVX512BW__)
constexpr instruction_set compiled_instruction_set = instruction_set::avx512_fp16;
#elif defined(__AVX2__) && defined(__F16C__)
constexpr instruction_set compiled_instruction_set = instruction_set::avx2_f16c;
#else
constexpr instruction_set compiled_instruction_set = instruction_set::baseline;
#endif

// Unnamed lambdas are known to the runtime by their mangled type name.
template <typename Kernel>
std::string kernel_name() {
  return std::string("_ZTS") + typeid(Kernel).name();
}

template <typename Kernel>
void run_work_item(const void* kernel, std::size_t global_id, std::size_t local_id,
                   std::size_t group, const nd_range<1>& ndr) {
  (*static_cast<const Kernel*>(kernel))(nd_item<1>(global_id, local_id, group, ndr));
}

// One build of a kernel in a binary, and the mode its launches were compiled for. Two kernels of
// one binary may share a type name (types in anonymous namespaces of two sources), so the source
// file is part of the key; module and image compile the same sources, so they key a kernel alike.
struct kernel_build_entry {
  const char* source;
  const std::type_info* type;
  work_item_fn run;
  group_mode mode;
  const kernel_build_entry* next;
};

// The kernel builds of the binary that includes this, and the state of its kernel images. Hidden:
// every binary has its own, so that no module can find another's kernels.
__attribute__((visibility("hidden"))) inline const kernel_build_entry*& binary_kernel_builds() {
  static const kernel_build_entry* first = nullptr;
  return first;
}
struct module_images;
__attribute__((visibility("hidden"))) inline module_images*& binary_kernel_images() {
  static module_images* images = nullptr;
  return images;
}

// A module's image of its kernels built for `set`, as a file beside the module.
struct kernel_image {
  instruction_set set;
  const char* file;
};
// The images of the module that holds `anchor`, made by one build whose identity they carry:
// only the widest one this CPU runs is loaded, at the module's first launch. Never throws: it
// runs while the module loads.
module_images* register_kernel_images(const void* anchor, const char* identity,
                                      std::initializer_list<kernel_image> images);

// The build of `kernel`, compiled into the binary whose builds are listed from `binary`, that the
// binary's launches run: its image's, once the image is loaded, if it has one; the binary's own
// otherwise. Fails with a sycl::exception if the image cannot be loaded.
work_item_fn find_kernel_build(module_images* images, const kernel_build_entry* binary,
                               const kernel_build_entry& kernel);

// Internal linkage: each source file keys and caches its own kernels, even where two share a
// type name, and registers them whatever the linker keeps of inline code.
namespace {

// Constant-initialised, so that no lock or guard of a first launch can be left held in a forked
// child.
template <typename Kernel, group_mode Mode>
struct kernel_build_registration {
  static kernel_build_entry entry;
  static const bool registered;
};
template <typename Kernel, group_mode Mode>
kernel_build_entry kernel_build_registration<Kernel, Mode>::entry{
    __BASE_FILE__, &typeid(Kernel), &run_work_item<Kernel>, Mode, nullptr};
template <typename Kernel, group_mode Mode>
const bool kernel_build_registration<Kernel, Mode>::registered =
    (entry.next = binary_kernel_builds(), binary_kernel_builds() = &entry, true);

// The build of `Kernel` that this binary's launches run. Naming the registration makes every
// build of the kernel register itself when its code loads.
template <typename Kernel, group_mode Mode>
work_item_fn kernel_build() {
  using registration = kernel_build_registration<Kernel, Mode>;
  static_cast<void>(registration::registered);
  static std::atomic<work_item_fn> found{nullptr};
  work_item_fn run = found.load(std::memory_order_acquire);
  if (!run) {
    run = find_kernel_build(binary_kernel_images(), binary_kernel_builds(), registration::entry);
    found.store(run, std::memory_order_release);
  }
  return run;
}

}  // namespace
}  // namespace detail
}  // namespace _V1
}  // namespace sycl
