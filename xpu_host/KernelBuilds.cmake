# How targets built on xpu_host run their kernels.

# Declares that the work-items of every kernel of `target` wait at a barrier at most once, so
# that their work-groups run as nested calls, which are faster than fibers but cannot follow a
# second barrier. A declared kernel that waits again fails its launch.
function(xpu_host_work_items_wait_at_most_once target)
  target_compile_definitions(${target} PRIVATE XPU_HOST_WORK_ITEMS_WAIT_AT_MOST_ONCE)
endfunction()

# The target itself is built for any x86-64. Its `sources` that hold kernels are built again, once
# for each wider instruction set the kernels' half arithmetic can use, each as an image beside
# the target; the runtime loads the widest the CPU runs at the target's first launch, and its
# launches run that image's builds of their kernels.
function(xpu_host_kernel_images target)
  set(avx2_f16c_flags -mavx2 -mf16c)
  set(avx512_fp16_flags -mavx512f -mavx512bw -mavx512vl -mavx512fp16)
  set(entries "")
  foreach(set avx2_f16c avx512_fp16)
    set(image ${target}_kernels_${set})
    add_library(${image} MODULE ${ARGN})
    target_compile_options(${image} PRIVATE ${${set}_flags}
                                            $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
    target_compile_definitions(${image} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${image} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${image} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
    # Nothing of the image is seen from outside it: its copies of inline code use instructions
    # that the CPUs running the rest of the process may lack.
    set_target_properties(${image} PROPERTIES
      PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${target}>)
    add_dependencies(${target} ${image})
    string(APPEND entries
           "{instruction_set::${set}, \"${image}${CMAKE_SHARED_MODULE_SUFFIX}\"}, ")
  endforeach()
  set(registration ${CMAKE_CURRENT_BINARY_DIR}/${target}_kernel_images.cpp)
  file(CONFIGURE OUTPUT ${registration} CONTENT "\
// Where the wider builds of this module's kernels are: made by xpu_host_kernel_images.
#include <sycl/detail/kernel_builds.hpp>

namespace {
using sycl::detail::instruction_set;
const bool registered =
    (sycl::detail::register_kernel_images(&registered, {${entries}}), true);
}  // namespace
")
  target_sources(${target} PRIVATE ${registration})
endfunction()
