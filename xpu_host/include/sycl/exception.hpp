#pragma once
// The SYCL runtime's exceptions, with the OpenCL-style codes the runtime attaches.
#include <stdexcept>
#include <string>

namespace sycl {
inline namespace _V1 {

class exception : public std::runtime_error {
 public:
  exception(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int get_cl_code() const noexcept { return code_; }

 private:
  int code_;
};

class runtime_error : public exception {
 public:
  using exception::exception;
};

class nd_range_error : public runtime_error {
 public:
  using runtime_error::runtime_error;
};

// A fault raised by a work-item on the host (a misaligned block access, say).
class kernel_fault : public exception {
 public:
  explicit kernel_fault(const std::string& what) : exception(what, -1) {}
};

}  // namespace _V1
}  // namespace sycl
