#pragma once
// Builds of one kernel for several instruction sets. A module's own code is built for any x86-64;
// its kernels are built again, as images, for the vector units a CPU may have (CMake's
// xpu_host_kernel_images). Each build of a kernel registers itself under the kernel's name when
// its code is loaded, and a launch runs the widest build that the CPU runs, as a device runtime
// finds a kernel in its registered images by name. Every build gives the same bits.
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

void register_kernel_build(const std::string& name, instruction_set set, work_item_fn run);

// The widest registered build of the kernel `name` that this CPU runs, once the kernel images
// of the modules loaded so far are; fails with a sycl::exception if an image cannot be loaded.
work_item_fn find_kernel_build(const std::string& name);

// A module's image of its kernels built for `set`, as a file beside the module.
struct kernel_image {
  instruction_set set;
  const char* file;
};
// Registers the images of the module that holds `anchor`, to be loaded at its first launch: only
// the widest one this CPU runs is.
void register_kernel_images(const void* anchor, std::initializer_list<kernel_image> images);

template <typename Kernel>
struct kernel_build_registration {
  static const bool registered;
};
template <typename Kernel>
const bool kernel_build_registration<Kernel>::registered =
    (register_kernel_build(kernel_name<Kernel>(), compiled_instruction_set, &run_work_item<Kernel>),
     true);

// The build of `Kernel` that launches run. Naming the registration makes every build of the
// kernel register itself when its code loads.
template <typename Kernel>
work_item_fn kernel_build() {
  static_cast<void>(kernel_build_registration<Kernel>::registered);
  static const work_item_fn run = find_kernel_build(kernel_name<Kernel>());
  return run;
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
