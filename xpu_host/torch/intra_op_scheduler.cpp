// Runs the work-groups of every launch on PyTorch's intra-op pool, so that
// torch.set_num_threads governs kernels as it governs PyTorch's own CPU operators.
#include <ATen/Config.h>
#include <ATen/Parallel.h>

#include "group_scheduler.hpp"

// With PyTorch's OpenMP pool, at::parallel_for is inline code that runs serially unless the
// caller is itself compiled with OpenMP.
#if AT_PARALLEL_OPENMP && !defined(_OPENMP)
#error "build xpu_host with OpenMP, or kernels run on one thread"
#endif

namespace xpu_host {
namespace {

void run_on_intra_op_pool(std::int64_t groups,
                          const std::function<void(std::int64_t, std::int64_t)>& body) {
  at::parallel_for(0, groups, 1, body);
}

const bool installed = (sycl::detail::set_group_scheduler(&run_on_intra_op_pool), true);

}  // namespace
}  // namespace xpu_host
