#pragma once
// Marks of explicit-SIMD kernels and functions for the device compiler; nothing on the host.
#define SYCL_ESIMD_KERNEL
#define SYCL_ESIMD_FUNCTION
