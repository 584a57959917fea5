#pragma once
// Entry of the host executor: runs every work-item of an ND-range to completion.
#include <atomic>
#include <cstddef>
#include <sycl/nd_item.hpp>

namespace sycl {
inline namespace _V1 {
namespace detail {

// Runs one work-item of `kernel`. The work-item's ids come as values, so that its nd_item is
// built where the kernel takes it, not copied there.
using work_item_fn = void (*)(const void* kernel, std::size_t global_id, std::size_t local_id,
                              std::size_t group, const nd_range<1>& ndr);

// The largest work-group the device runs, as it reports it.
constexpr std::size_t max_work_group_size = 1024;

// What the executor has learnt of a kernel's barriers, one record per kernel: its first launch
// that completes runs its work-items as fibers, which follow any barrier; if none of them waited
// at a barrier more than once, its later launches run each work-group as nested calls.
enum class barrier_use : unsigned char { unknown, at_most_once, more };
using kernel_barrier_use = std::atomic<barrier_use>;

// Runs `run(kernel, item)` for every work-item of `ndr`. A fault in any work-item abandons
// the launch and is rethrown here.
void run_nd_range(const nd_range<1>& ndr, work_item_fn run, const void* kernel,
                  kernel_barrier_use& barriers);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
