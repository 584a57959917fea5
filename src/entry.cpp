#include <ATen/record_function.h>
#include <torch/extension.h>

#include "linear.h"

at::Tensor linear_forward(at::Tensor input, at::Tensor weight) {
  TORCH_CHECK(input.device().is_xpu(), "input must be a XPU tensor");
  TORCH_CHECK(input.is_contiguous(), "input must be contiguous");
  TORCH_CHECK(weight.device().is_xpu(), "weights must be a XPU tensor");
  TORCH_CHECK(weight.is_contiguous(), "weights must be contiguous");
  // Only the input is recorded; the weight is large and constant across calls.
  RECORD_FUNCTION("wexor_linear_fp16_forward", std::vector<c10::IValue>({input}));
  return linear_xpu_forward(input, weight);
}

PYBIND11_MODULE(morvane, m) { m.def("forward", &linear_forward, "Linear forward (XPU)"); }
