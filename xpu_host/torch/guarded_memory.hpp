#pragma once
// Memory for overread tests: any access past the tensor's end faults.
#include <ATen/core/Tensor.h>

#include <cstdint>

namespace xpu_host {

// A 1-D XPU tensor on the current device whose last byte is followed by an inaccessible page.
at::Tensor guarded_empty(std::int64_t numel, at::ScalarType dtype);

}  // namespace xpu_host
