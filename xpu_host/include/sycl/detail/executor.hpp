#pragma once
// Entry of the host executor: runs every work-item of an ND-range to completion.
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

// How the work-items of a group run on their thread:
// - fibers follow any number of barriers;
// - nested calls are faster, but only follow kernels whose work-items wait at a barrier at most
//   once. A kernel runs so only where its build declares that it waits at most once (CMake's
//   xpu_host_work_items_wait_at_most_once): no launch learns it, so none can guess wrong.
enum class group_mode : unsigned char { fibers, nested };

// Runs `run(kernel, item)` for every work-item of `ndr`. A fault in any work-item abandons
// the launch and is rethrown here.
void run_nd_range(const nd_range<1>& ndr, work_item_fn run, const void* kernel, group_mode mode);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
