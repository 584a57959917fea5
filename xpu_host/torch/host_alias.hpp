#pragma once
// XPU memory is host memory, so PyTorch's CPU kernels can work on it in place.
#include <ATen/core/Tensor.h>

namespace xpu_host {

// A CPU tensor over the same memory, sizes, strides and math bits as `tensor`, valid while
// `tensor` lives. A CPU tensor is returned as it is.
at::Tensor host_alias(const at::Tensor& tensor);

}  // namespace xpu_host
