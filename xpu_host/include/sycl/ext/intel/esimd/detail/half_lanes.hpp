#pragma once
// Lane-wise half arithmetic, done by the runtime with the widest conversions the CPU has.
#include <cstdint>

namespace sycl {
inline namespace _V1 {
namespace ext::intel::esimd::detail {

enum class binary_op : unsigned char { add, sub, mul };

// An operand's lanes: consecutive 16-bit values from `first`, or the value at `first` repeated.
struct lane_source {
  const void* first;
  bool broadcast;
};

// The lanes of `s` from lane `done` on.
inline lane_source lanes_after(lane_source s, int done) {
  if (s.broadcast) return s;
  return {static_cast<const unsigned char*>(s.first) + 2 * done, false};
}

// out[i] = a[i] op b[i] for i < n: both lanes widened exactly, the operation done in fp32 and its
// result rounded to half once. A NaN result is the quiet NaN of the left operand if that is a
// NaN, else of the right one if that is, else negative (an invalid operation). `out` overlaps
// neither operand.
void half_binary(binary_op op, lane_source a, lane_source b, void* out, int n);

// out[i] = a[i] + b[i] * s for i < n, in one call: the product rounded to half, then the sum,
// each by the rule of half_binary, so the bits are those of the two operations. `out` is `a` or
// overlaps neither operand.
void half_multiply_add(const void* a, const void* b, std::uint16_t s, void* out, int n);

// What half_binary and half_multiply_add run on this CPU: "native fp16", "F16C" or "portable".
const char* runtime_half_arithmetic_path();

// half_binary and half_multiply_add one lane at a time: what the vector paths do with lanes that
// have a NaN on.
void half_binary_portable(binary_op op, lane_source a, lane_source b, void* out, int n);
void half_multiply_add_portable(const void* a, const void* b, std::uint16_t s, void* out, int n);

}  // namespace ext::intel::esimd::detail
}  // namespace _V1
}  // namespace sycl
