#pragma once
// A kernel image is checked before dlopen maps it: a segment that the file says lies past its end
// is mapped all the same, and faults (SIGBUS) when touched, which no error return can report.
#include <string>

namespace sycl {
inline namespace _V1 {
namespace detail {

// The build identity that the kernel image open as `fd` carries: the descriptor of its ELF note
// named "xpu_host" of type 1, as raw bytes. The file is checked first to be a 64-bit x86-64 shared
// object whose headers, segments and sections all lie within it, and is read with pread, never
// mapped. Throws std::runtime_error whose what() is the reason, phrased to follow
// "cannot load the kernel image <path>: ".
std::string image_identity(int fd);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
