/*
 * Wraps an XPU tensor's memory in a CPU tensor without copying it.
 */
#include "host_alias.hpp"

#include <ATen/Functions.h>

namespace xpu_host {

at::Tensor host_alias(const at::Tensor& tensor) {
  if (tensor.is_cpu()) return tensor;
  TORCH_CHECK(tensor.is_xpu(), "expected an XPU or CPU tensor, got one on ", tensor.device());
  at::Tensor alias = at::from_blob(tensor.data_ptr(), tensor.sizes(), tensor.strides(),
                                   tensor.options().device(at::kCPU));
  // from_blob sees just raw memory, so without these bits a lazily conjugated or negated tensor
  // would be read with its stored values.
  if (tensor.is_conj()) alias._set_conj(true);
  if (tensor.is_neg()) alias._set_neg(true);
  return alias;
}

}  // namespace xpu_host
