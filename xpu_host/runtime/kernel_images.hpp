#pragma once
// The loading of a module's kernel images.
#include <sycl/detail/kernel_builds.hpp>

namespace sycl {
inline namespace _V1 {
namespace detail {

// The kernel builds of the module's image, loading it at the first call; null where the CPU runs
// none of its images. Fails with a sycl::exception, and again at the next call, while the image
// cannot be loaded.
const kernel_build_entry* image_kernel_builds(module_images& images);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
