#pragma once
// The explicit-SIMD subset the kernels use: vectors and views with half arithmetic, shared local
// memory, fence and barrier, and the LSC block accesses to global memory.
#include <sycl/ext/intel/esimd/attributes.hpp>
#include <sycl/ext/intel/esimd/operators.hpp>
#include <sycl/ext/intel/esimd/simd.hpp>
#include <sycl/ext/intel/esimd/simd_view.hpp>
#include <sycl/ext/intel/esimd/slm.hpp>
#include <sycl/ext/intel/esimd/synchronization.hpp>
#include <sycl/ext/intel/experimental/esimd.hpp>
#include <sycl/half_type.hpp>
