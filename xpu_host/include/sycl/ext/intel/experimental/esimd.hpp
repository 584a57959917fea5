#pragma once
// The experimental explicit-SIMD names the kernels use: LSC block accesses and their parameters.
#include <sycl/ext/intel/experimental/esimd/common.hpp>
#include <sycl/ext/intel/experimental/esimd/memory.hpp>
