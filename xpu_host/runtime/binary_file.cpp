#include "binary_file.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sycl {
inline namespace _V1 {
namespace detail {

// The dynamic linker names a binary as it was asked for it: an executable found through PATH, or
// a library opened by a relative path, would be looked for in the current directory, and a
// symlink's directory is not its target's. The kernel's map of the process names the file.
std::string binary_file_of(const void* address) {
  const std::unique_ptr<FILE, int (*)(FILE*)> maps(std::fopen("/proc/self/maps", "re"),
                                                   &std::fclose);
  if (!maps) throw std::runtime_error("/proc/self/maps cannot be read");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  char* line = nullptr;
  std::size_t capacity = 0;
  std::string file;
  while (getline(&line, &capacity, maps.get()) > 0) {
    std::uintptr_t begin = 0, end = 0;
    int path_at = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &begin, &end, &path_at) <
            2 ||
        wanted < begin || wanted >= end) {
      continue;
    }
    file.assign(line + path_at, std::strcspn(line + path_at, "\n"));
    break;
  }
  std::free(line);
  constexpr char deleted[] = " (deleted)";
  if (file.empty() || file.front() != '/') {
    throw std::runtime_error("no file is mapped at its address");
  }
  if (file.size() > sizeof deleted - 1 &&
      file.compare(file.size() - (sizeof deleted - 1), std::string::npos, deleted) == 0) {
    throw std::runtime_error("its file " + file + " was removed or replaced since it was loaded");
  }
  return file;
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
