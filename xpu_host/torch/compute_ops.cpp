// Matrix products on the host; everything else computes through the CPU fallback.
#include <ATen/Functions.h>
#include <torch/library.h>

#include <functional>
#include <vector>

#include "host_alias.hpp"

namespace xpu_host {
namespace {

using operands = std::vector<at::Tensor>;

// Runs a CPU matrix product on the memory of XPU operands. The CPU build has no half
// product, so half operands are multiplied in float and the result rounded once to half,
// as the device does.
at::Tensor product(operands inputs, const std::function<at::Tensor(const operands&)>& run) {
  const at::Device device = inputs.front().device();
  const at::ScalarType type = inputs.front().scalar_type();
  for (const at::Tensor& input : inputs) {
    TORCH_CHECK(input.device() == device,
                "Expected all tensors to be on the same device, but found at least two devices, ",
                device, " and ", input.device(), "!");
    TORCH_CHECK(input.scalar_type() == type, "expected scalar type ", type, " but found ",
                input.scalar_type());
  }
  const bool widen = type == at::kHalf;
  for (at::Tensor& input : inputs) {
    input = widen ? host_alias(input).to(at::kFloat) : host_alias(input);
  }
  const at::Tensor result = run(inputs);
  return at::empty(result.sizes(), result.options().device(device).dtype(type)).copy_(result);
}

at::Tensor mm(const at::Tensor& self, const at::Tensor& mat2) {
  return product({self, mat2}, [](const operands& t) { return at::mm(t[0], t[1]); });
}

at::Tensor bmm(const at::Tensor& self, const at::Tensor& mat2) {
  return product({self, mat2}, [](const operands& t) { return at::bmm(t[0], t[1]); });
}

at::Tensor addmm(const at::Tensor& self, const at::Tensor& mat1, const at::Tensor& mat2,
                 const at::Scalar& beta, const at::Scalar& alpha) {
  return product({self, mat1, mat2},
                 [&](const operands& t) { return at::addmm(t[0], t[1], t[2], beta, alpha); });
}

TORCH_LIBRARY_IMPL(aten, XPU, m) {
  m.impl("mm", TORCH_FN(mm));
  m.impl("bmm", TORCH_FN(bmm));
  m.impl("addmm", TORCH_FN(addmm));
}

}  // namespace
}  // namespace xpu_host
