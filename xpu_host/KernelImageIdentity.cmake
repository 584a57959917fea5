# Run at build time by xpu_host_kernel_images, with the kernel images' objects after `--`: writes
# the identity of this build of the images into the source each image links (an ELF note that the
# runtime reads from the file before loading it, and the image's one export) and into the
# target's registration of its images.
set(digests "")
set(objects OFF)
foreach(i RANGE ${CMAKE_ARGC})
  if(objects AND DEFINED CMAKE_ARGV${i})
    file(SHA256 "${CMAKE_ARGV${i}}" digest)
    string(APPEND digests "${digest}\n")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(objects ON)
  endif()
endforeach()
string(SHA256 digest "${digests}")
string(SUBSTRING "${digest}" 0 32 identity)
string(REGEX REPLACE "(..)" "0x\\1, " bytes "${identity}")
string(REGEX REPLACE ", $" "" bytes "${bytes}")

# Writes only what changed, so that an unchanged identity relinks nothing.
function(write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

write_if_changed("${IMAGE_SOURCE}" "\
// This kernel image's build identity and its one export: made by xpu_host_kernel_images.
#include <sycl/detail/kernel_builds.hpp>

asm(R\"(
  .pushsection .note.xpu_host, \"a\", @note
  .balign 4
  .long 9, 16, 1
  .asciz \"xpu_host\"
  .balign 4
  .byte ${bytes}
  .popsection
)\");

// The builds of the kernels in this image, for the module that loads it.
extern \"C\" __attribute__((visibility(\"default\"))) const sycl::detail::kernel_build_entry*
xpu_host_kernel_image_builds() {
  return sycl::detail::binary_kernel_builds();
}
")

string(REPLACE "," ";" images "${IMAGES}")
set(entries "")
foreach(image ${images})
  string(REPLACE "=" ";" image "${image}")
  list(GET image 0 set)
  list(GET image 1 file)
  string(APPEND entries "{instruction_set::${set}, \"${file}\"}, ")
endforeach()
write_if_changed("${REGISTRATION}" "\
// Where the wider builds of this module's kernels are, and the build identity they must carry:
// made by xpu_host_kernel_images.
#include <sycl/detail/kernel_builds.hpp>

namespace {
using namespace sycl::detail;
const bool registered = (binary_kernel_images() = register_kernel_images(
                             reinterpret_cast<const void*>(&binary_kernel_images),
                             \"${identity}\", {${entries}}),
                         true);
}  // namespace
")
file(TOUCH "${STAMP}")
