// Operators without an XPU kernel run on the CPU, under the device rules an XPU kernel keeps.
#include <ATen/core/op_registration/adaption.h>
#include <ATen/native/CPUFallback.h>
#include <torch/library.h>

#include <string>
#include <vector>

namespace xpu_host {
namespace {

// PyTorch's rules for operands on different devices: a zero-dim CPU tensor is a scalar and an
// index may stay on the CPU; all other operands must be on one device.
class device_check {
 public:
  explicit device_check(const c10::OperatorHandle& op) : op_(op) {}

  void operand(const at::Tensor& tensor, const c10::Argument& argument) {
    if (tensor.defined() && !(tensor.is_cpu() && tensor.dim() == 0)) check(tensor, argument);
  }
  void index(const at::Tensor& tensor, const c10::Argument& argument) {
    if (tensor.defined() && !tensor.is_cpu()) check(tensor, argument);
  }

 private:
  void check(const at::Tensor& tensor, const c10::Argument& argument) {
    if (!device_) {
      device_ = tensor.device();
    } else if (*device_ != tensor.device()) {
      const std::string method = c10::toString(op_.operator_name());
      c10::impl::common_device_check_failure(device_, tensor, method.c_str(),
                                             argument.name().c_str());
    }
  }

  const c10::OperatorHandle& op_;
  c10::optional<at::Device> device_;
};

// at::native::cpu_fallback moves tensors and tensor lists to the CPU but leaves lists of
// optional tensors (indices) where they are, which the CPU kernel then refuses.
c10::IValue indices_on_cpu(const c10::List<c10::optional<at::Tensor>>& indices) {
  c10::List<c10::optional<at::Tensor>> on_cpu;
  for (const c10::optional<at::Tensor>& index : indices) {
    on_cpu.push_back(index && index->defined() ? c10::optional<at::Tensor>(index->cpu()) : index);
  }
  return on_cpu;
}

void fallback(const c10::OperatorHandle& op, torch::jit::Stack* stack) {
  const std::vector<c10::Argument>& schema = op.schema().arguments();
  const std::size_t begin = stack->size() - schema.size();
  device_check devices(op);
  for (std::size_t i = 0; i < schema.size(); ++i) {
    c10::IValue& argument = (*stack)[begin + i];
    if (argument.isTensor()) {
      devices.operand(argument.toTensor(), schema[i]);
    } else if (argument.isTensorList()) {
      for (const at::Tensor& tensor : argument.toTensorList()) devices.operand(tensor, schema[i]);
    } else if (argument.isOptionalTensorList()) {
      const c10::List<c10::optional<at::Tensor>> indices = argument.toOptionalTensorList();
      for (const c10::optional<at::Tensor>& index : indices) {
        if (index) devices.index(*index, schema[i]);
      }
      argument = indices_on_cpu(indices);
    }
  }
  at::native::cpu_fallback(op, stack);
}

TORCH_LIBRARY_IMPL(_, XPU, m) {
  m.fallback(torch::CppFunction::makeFromBoxedFunction<&fallback>());
}

}  // namespace
}  // namespace xpu_host
