#include <ATen/Dispatch.h>
#include <c10/core/impl/VirtualGuardImpl.h>
#include <ipex.h>
#include <torch/extension.h>

#include <sycl/ext/intel/esimd.hpp>
#include <sycl/sycl.hpp>

#include "linear.h"

namespace esimd = sycl::ext::intel::esimd;
namespace lsc = sycl::ext::intel::experimental::esimd;
using fp16 = sycl::half;

namespace {

constexpr uint32_t items_per_group = 128;
constexpr uint32_t tile_outputs = 16;
constexpr uint32_t slot_bytes = tile_outputs * sizeof(fp16);
constexpr uint32_t slm_bytes = items_per_group * slot_bytes;

// One kernel body serves both feature counts; these are what differ between them.
template <uint32_t K>
struct slice_shape;

template <>
struct slice_shape<4096> {
  // The weight hint of the next slice could pass the end of the last tile: own slice only.
  static constexpr uint32_t weight_prefetches = 4;
  // 128 bytes of input from the slice start, except where that passes the end of the row.
  static uint32_t input_prefetch_words(uint32_t lid) {
    return lid == items_per_group - 1 ? 16 : 32;
  }
};

template <>
struct slice_shape<11008> {
  static constexpr uint32_t weight_prefetches = 3;
  // 256 bytes from the slice start; the last work-item's would pass the end of the row.
  static uint32_t input_prefetch_words(uint32_t lid) { return lid == items_per_group - 1 ? 0 : 64; }
};

// Copies `Words` 32-bit words from global memory into `dst` from word `first` on, in blocks of
// 64, 32, 16, … words, so that no block reads past the slice.
template <uint32_t Words, uint32_t First = 0, typename Dst>
SYCL_ESIMD_FUNCTION void load_words(Dst& dst, const uint32_t* src) {
  if constexpr (Words > 0) {
    constexpr uint32_t block = Words >= 64   ? 64
                               : Words >= 32 ? 32
                               : Words >= 16 ? 16
                               : Words >= 8  ? 8
                               : Words >= 4  ? 4
                               : Words >= 2  ? 2
                                             : 1;
    dst.template select<block, 1>(First) =
        lsc::lsc_block_load<uint32_t, block, lsc::lsc_data_size::default_size,
                            lsc::cache_hint::cached, lsc::cache_hint::cached>(src + First);
    load_words<Words - block, First + block>(dst, src);
  }
}

template <uint32_t Words>
SYCL_ESIMD_FUNCTION void prefetch_words(const uint32_t* src) {
  lsc::lsc_prefetch<uint32_t, Words, lsc::lsc_data_size::default_size, lsc::cache_hint::cached,
                    lsc::cache_hint::cached>(src);
}

// Sum of 64 partial-sum slots, from byte `first` of shared local memory: two chains (even and
// odd slots) added 32 lanes at a time, then folded.
SYCL_ESIMD_FUNCTION esimd::simd<fp16, 16> sum_half_of_slots(uint32_t first) {
  esimd::simd<fp16, 1024> a;
  for (uint32_t j = 0; j < 8; ++j) {
    a.select<128, 1>(128 * j) = esimd::slm_block_load<fp16, 128>(first + 256 * j);
  }
  for (uint32_t r = 1; r < 32; ++r) a.select<32, 1>(0) += a.select<32, 1>(32 * r);
  return a.select<16, 1>(0) + a.select<16, 1>(16);
}

template <typename T>
struct qlinear_kernel_args {
  const T* weight;
  const T* input;
  T* output;
  uint64_t N;
  uint64_t K;
  uint64_t M;
};

// One work-item: its K / 128 inputs times their 16 weights each into 16 fp16 partial sums,
// then the group's reduction by its last work-item, which writes the tile's 16 outputs.
template <uint32_t K, typename T>
SYCL_ESIMD_FUNCTION void qlinear_fp16_kernel(const qlinear_kernel_args<T>& args,
                                             const sycl::nd_item<1>& item) {
  constexpr uint32_t inputs = K / items_per_group;
  constexpr uint32_t weight_words = inputs * tile_outputs * sizeof(fp16) / 4;
  constexpr uint32_t input_words = (inputs * sizeof(fp16) + 3) / 4;
  esimd::slm_init<slm_bytes>();

  const uint32_t gid = static_cast<uint32_t>(item.get_global_id(0));
  const uint32_t lid = static_cast<uint32_t>(item.get_local_id(0));
  const uint32_t n0 = (gid >> 3) & 0x0FFFFFF0;
  const uint32_t weight_offset = 2 * (n0 * K + lid * inputs * tile_outputs);
  const uint32_t input_offset = lid * inputs * sizeof(fp16);
  const auto* w_src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(args.weight) +
                                                        uint64_t{weight_offset});
  const auto* x_src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(args.input) +
                                                        uint64_t{input_offset});

  esimd::simd<fp16, inputs * tile_outputs> w;
  auto w_words = w.template bit_cast_view<uint32_t>();
  load_words<weight_words>(w_words, w_src);
  // Whole words: the input vector may be one lane longer than the slice, never read.
  esimd::simd<fp16, input_words * 2> x;
  auto x_words = x.template bit_cast_view<uint32_t>();
  load_words<input_words>(x_words, x_src);

  for (uint32_t p = 0; p < slice_shape<K>::weight_prefetches; ++p)
    prefetch_words<64>(w_src + 64 * p);
  switch (slice_shape<K>::input_prefetch_words(lid)) {
    case 64:
      prefetch_words<64>(x_src);
      break;
    case 32:
      prefetch_words<32>(x_src);
      break;
    case 16:
      prefetch_words<16>(x_src);
      break;
    default:
      break;
  }

  esimd::simd<fp16, tile_outputs> acc = fp16(0.0f);
  for (uint32_t i = 0; i < inputs; ++i) {
    acc = acc + w.template select<tile_outputs, 1>(tile_outputs * i) * x[i];
  }

  esimd::slm_block_store<fp16, tile_outputs>(lid * slot_bytes, acc);
  esimd::fence<esimd::fence_mask::global_coherent_fence | esimd::fence_mask::local_barrier>();
  esimd::barrier();
  if (lid != items_per_group - 1) return;

  const esimd::simd<fp16, tile_outputs> lo = sum_half_of_slots(0);
  const esimd::simd<fp16, tile_outputs> hi = sum_half_of_slots(slm_bytes / 2);
  esimd::simd<fp16, tile_outputs> result = lo + hi;
  auto* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(args.output) + 2 * uint64_t{n0});
  lsc::lsc_block_store<uint32_t, slot_bytes / 4, lsc::lsc_data_size::default_size,
                       lsc::cache_hint::write_back, lsc::cache_hint::write_back>(
      dst, result.template bit_cast_view<uint32_t>());
}

template <typename T>
SYCL_ESIMD_FUNCTION void qlinear_fp16_k4096_kernel(const qlinear_kernel_args<T>& args,
                                                   const sycl::nd_item<1>& item) {
  qlinear_fp16_kernel<4096>(args, item);
}

template <typename T>
SYCL_ESIMD_FUNCTION void qlinear_fp16_k11008_kernel(const qlinear_kernel_args<T>& args,
                                                    const sycl::nd_item<1>& item) {
  qlinear_fp16_kernel<11008>(args, item);
}

}  // namespace

// Launches the kernel for K on the current stream of the current XPU device. The kernels
// read and write fp16 whatever T says; T names the kernel instance.
template <typename T>
void qlinear_xpu_kernel_fp16(const T* input, const T* weight, T* output, uint64_t M, uint64_t K,
                             uint64_t N) {
  const sycl::nd_range<1> geometry(sycl::range<1>(N / tile_outputs * items_per_group),
                                   sycl::range<1>(items_per_group));
  c10::impl::VirtualGuardImpl guard(c10::DeviceType::XPU);
  sycl::queue& queue = xpu::get_queue_from_stream(guard.getStream(guard.getDevice()));
  sycl::event event;
  if (K == 4096) {
    event = queue.submit([&](sycl::handler& h) {
      const qlinear_kernel_args<T> args{weight, input, output, N, K, M};
      h.parallel_for(geometry, [=](sycl::nd_item<1> item)
                                   SYCL_ESIMD_KERNEL { qlinear_fp16_k4096_kernel(args, item); });
    });
  } else if (K == 11008) {
    event = queue.submit([&](sycl::handler& h) {
      const qlinear_kernel_args<T> args{weight, input, output, N, K, M};
      h.parallel_for(geometry, [=](sycl::nd_item<1> item)
                                   SYCL_ESIMD_KERNEL { qlinear_fp16_k11008_kernel(args, item); });
    });
  } else {
    return;
  }
  xpu::profiler_record("dpcpp_kernel", event);
}

namespace {

// Output features one launch of the kernel for K can index with 32-bit weight offsets.
int64_t max_outputs(int64_t K) {
  return (int64_t{1} << 32) / (K * tile_outputs * int64_t{sizeof(fp16)}) * tile_outputs;
}

bool aligned4(const void* p) { return reinterpret_cast<uintptr_t>(p) % 4 == 0; }

// The two forms of a weight of N outputs: [N, K] or the tiles themselves, [N/16, K, 16].
bool has_weight_shape(const at::Tensor& weight, int64_t K, int64_t N) {
  return weight.sizes() == at::IntArrayRef{N, K} ||
         weight.sizes() == at::IntArrayRef{N / tile_outputs, K, tile_outputs};
}

// What the kernels need of a single-row problem's shapes and devices; they test nothing
// themselves.
void check_single_row(const at::Tensor& input, const at::Tensor& weight, int64_t K, int64_t N) {
  TORCH_CHECK(K == 4096 || K == 11008, "a single-row input must have 4096 or 11008 features, got ",
              K);
  TORCH_CHECK(N % tile_outputs == 0, "the number of output features must be a multiple of 16, got ",
              N);
  TORCH_CHECK(N <= max_outputs(K), "at most ", max_outputs(K),
              " output features are supported for ", K, " input features, got ", N);
  TORCH_CHECK(weight.numel() == N * K, "the weight must hold ", N, " x ", K, " = ", N * K,
              " elements, got ", weight.numel());
  TORCH_CHECK(has_weight_shape(weight, K, N), "the weight must have shape [", N, ", ", K, "] or [",
              N / tile_outputs, ", ", K, ", ", tile_outputs, "], got ", weight.sizes());
  TORCH_CHECK(input.numel() >= K, "the input must hold at least ", K, " elements, got ",
              input.numel());
  TORCH_CHECK(weight.device() == input.device(), "the weight must be on the input's device ",
              input.device(), ", got ", weight.device());
}

// A tensor's values as fp16 in plain storage, which is all the kernels read: a half tensor in
// place, unless its negative bit says that its storage holds the values negated; any other
// through a half copy, which holds the values. Tested here, so that a plain half tensor costs no
// operator call.
at::Tensor fp16_values(const at::Tensor& t) {
  const at::Tensor half = t.scalar_type() == at::kHalf ? t : t.to(at::kHalf);
  return half.is_neg() ? half.resolve_neg() : half;
}

// The kernels read and write fp16 whatever T says.
template <typename T>
T* data_of(const at::Tensor& half) {
  return reinterpret_cast<T*>(half.data_ptr<at::Half>());
}

// Checks, output, then one launch on fp16 operands; a float or double output is filled from a
// half one, since the kernels compute in fp16.
template <typename T>
at::Tensor launch_single_row(const at::Tensor& input, const at::Tensor& weight, int64_t K,
                             int64_t N) {
  const T* input_data = input.data_ptr<T>();
  const T* weight_data = weight.data_ptr<T>();
  check_single_row(input, weight, K, N);
  // Allocated only once the shapes have passed: a refused N may be beyond any memory.
  at::Tensor output = at::empty({1, N}, input.options());
  T* output_data = output.data_ptr<T>();
  TORCH_CHECK(aligned4(input_data) && aligned4(weight_data) && aligned4(output_data),
              "input, weight and output data must be 4-byte aligned");
  const at::Tensor input16 = fp16_values(input);
  const at::Tensor weight16 = fp16_values(weight);
  constexpr bool is_half = std::is_same_v<T, at::Half>;
  at::Tensor output16 = is_half ? output : at::empty({1, N}, output.options().dtype(at::kHalf));
  qlinear_xpu_kernel_fp16<T>(data_of<T>(input16), data_of<T>(weight16), data_of<T>(output16), 1, K,
                             N);
  return is_half ? output : output.copy_(output16);
}

}  // namespace

at::Tensor linear_xpu_forward(at::Tensor input, at::Tensor weight) {
  const int64_t M = input.size(0);
  const int64_t K = input.size(1);
  int64_t N = weight.size(0);
  // A weight without elements can have sizes whose product no count holds.
  if (weight.dim() >= 3) {
    TORCH_CHECK(!__builtin_mul_overflow(weight.size(0), weight.size(2), &N),
                "the number of output features must fit in 64 bits, got ", weight.size(0), " x ",
                weight.size(2));
  }
  return xpu_forward_fp16(input, weight, M, K, N);
}

at::Tensor xpu_forward_fp16(at::Tensor input, at::Tensor weight, int64_t M, int64_t K, int64_t N) {
  if (M != 1) return at::linear(input, weight);
  // The output and the queue belong to the input's device.
  const c10::DeviceGuard device_guard(input.device());
  return AT_DISPATCH_FLOATING_TYPES_AND_HALF(input.scalar_type(), "qlinear_forward_xpu", [&] {
    return launch_single_row<scalar_t>(input, weight, K, N);
  });
}
