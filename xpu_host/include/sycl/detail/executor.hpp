#pragma once
// Entry of the host executor: runs every work-item of an ND-range to completion.
#include <sycl/nd_item.hpp>

namespace sycl {
inline namespace _V1 {
namespace detail {

using work_item_fn = void (*)(const void* kernel, const nd_item<1>& item);

// Runs `run(kernel, item)` for every work-item of `ndr`. A fault in any work-item abandons
// the launch and is rethrown here.
void run_nd_range(const nd_range<1>& ndr, work_item_fn run, const void* kernel);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
