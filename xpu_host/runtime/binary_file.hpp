#pragma once
// Where the code of a loaded binary (the program or a shared object) lives on disk.
#include <string>

namespace sycl {
inline namespace _V1 {
namespace detail {

// The real path of the file mapped at `address`, as the kernel knows it: symlinks resolved and
// never relative to the current directory, however the binary was started or loaded. Throws
// std::runtime_error with the reason if there is none.
std::string binary_file_of(const void* address);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
