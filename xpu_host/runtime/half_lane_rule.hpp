#pragma once
// One lane of half arithmetic, the rule every path follows, and the loop the vector paths share.
#include <cstdint>
#include <cstring>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>
#include <sycl/half_type.hpp>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

inline std::uint16_t lane_bits(lane_source s, int i) {
  std::uint16_t bits;
  std::memcpy(&bits, static_cast<const unsigned char*>(s.first) + (s.broadcast ? 0 : 2 * i), 2);
  return bits;
}

inline bool is_nan(std::uint16_t bits) { return (bits & 0x7FFFu) > 0x7C00u; }

// The NaN an operation gives, fixed here rather than left to the order in which the compiler
// hands the operands to the CPU: that of the left operand, else the right, else negative.
inline std::uint16_t nan_result(std::uint16_t a, std::uint16_t b) {
  const std::uint16_t source = is_nan(a) ? a : is_nan(b) ? b : 0x8000u;
  return (source & 0x8000u) | 0x7E00u;
}

inline std::uint16_t half_lane(binary_op op, std::uint16_t a, std::uint16_t b) {
  const float x = sycl::detail::half_impl::widen(a);
  const float y = sycl::detail::half_impl::widen(b);
  const float r = op == binary_op::add ? x + y : op == binary_op::sub ? x - y : x * y;
  const std::uint16_t bits = sycl::detail::half_impl::narrow(r);
  return is_nan(bits) ? nan_result(a, b) : bits;
}

// Lanes [first, first + count) of an operand as one whole chunk of Width lanes: in place when
// whole, else copied into `buffer`, whose other lanes are zero.
template <int Width>
lane_source chunk_of(lane_source s, int first, int count, unsigned char (&buffer)[2 * Width]) {
  if (s.broadcast) return s;
  const auto* lanes = static_cast<const unsigned char*>(s.first) + 2 * first;
  if (count == Width) return {lanes, false};
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, lanes, 2 * count);
  return {buffer, false};
}

// Runs a vector path's `chunk` over n lanes, Width lanes at a time. `chunk` computes one whole
// chunk into `out` and returns the mask of lanes whose fp32 result is a NaN, which get the NaN
// of the rule here; the last, partial chunk goes through buffers.
template <int Width, typename Chunk>
void run_chunks(binary_op op, lane_source a, lane_source b, void* out, int n, Chunk chunk) {
  auto* out_bytes = static_cast<unsigned char*>(out);
  for (int first = 0; first < n; first += Width) {
    const int count = n - first < Width ? n - first : Width;
    unsigned char a_part[2 * Width], b_part[2 * Width], out_part[2 * Width];
    unsigned char* r = count == Width ? out_bytes + 2 * first : out_part;
    unsigned nans = chunk(op, chunk_of<Width>(a, first, count, a_part),
                          chunk_of<Width>(b, first, count, b_part), r) &
                    ((1u << count) - 1);
    for (int i = 0; nans != 0; ++i, nans >>= 1) {
      if (nans & 1u) {
        const std::uint16_t bits = nan_result(lane_bits(a, first + i), lane_bits(b, first + i));
        std::memcpy(r + 2 * i, &bits, 2);
      }
    }
    if (count != Width) std::memcpy(out_bytes + 2 * first, out_part, 2 * count);
  }
}

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
