#pragma once
// The operator's host functions, exported under their own names.
#include <torch/extension.h>

#include <cstdint>

#define MORVANE_EXPORT __attribute__((visibility("default")))

// Entry: argument checks and the profiler scope.
MORVANE_EXPORT at::Tensor linear_forward(at::Tensor input, at::Tensor weight);
// Size logic: M, K and N from the shapes.
MORVANE_EXPORT at::Tensor linear_xpu_forward(at::Tensor input, at::Tensor weight);
// Choice of path: PyTorch's linear for M != 1, the system's kernels for one row.
MORVANE_EXPORT at::Tensor xpu_forward_fp16(at::Tensor input, at::Tensor weight, int64_t M,
                                           int64_t K, int64_t N);
