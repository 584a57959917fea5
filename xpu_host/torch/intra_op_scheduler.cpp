// Runs the work-groups of every launch on PyTorch's intra-op pool, so that
// torch.set_num_threads governs kernels as it governs PyTorch's own CPU operators.
#include <ATen/Config.h>
#include <ATen/Parallel.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "group_scheduler.hpp"

// With PyTorch's OpenMP pool, at::parallel_for is inline code that runs serially unless the
// caller is itself compiled with OpenMP.
#if AT_PARALLEL_OPENMP && !defined(_OPENMP)
#error "build xpu_host with OpenMP, or kernels run on one thread"
#endif

namespace xpu_host {
namespace {

// Claims per thread on average: enough for a thread slowed by other work on the machine to
// hand its share to the others, few enough that claiming costs nothing next to a group.
constexpr std::int64_t claims_per_thread = 32;

// OpenMP cannot be used in a child forked once the pool has started: the child's first parallel
// region waits for ever on the parent's pool threads, which the child lacks, or on a lock one of
// them held. Such a child runs each launch's groups on the thread that submits it, so that its
// launches end; a child of a process that never started the pool uses the pool.
std::atomic<bool> pool_started{false};
bool forked_after_pool_started = false;
const int fork_checks_the_pool =
    pthread_atfork(nullptr, nullptr, [] { forked_after_pool_started = pool_started.load(); });

void run_on_intra_op_pool(std::int64_t groups,
                          const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (forked_after_pool_started) {
    body(0, groups);
    return;
  }
  pool_started.store(true);
  const std::int64_t threads = at::get_num_threads();
  const std::int64_t chunk = std::max<std::int64_t>(1, groups / (threads * claims_per_thread));
  std::atomic<std::int64_t> next{0};
  // Each thread of the pool claims chunks of groups until none is left, rather than taking a
  // fixed share: a launch ends with its slowest thread.
  at::parallel_for(0, threads, 1, [&](std::int64_t, std::int64_t) {
    for (std::int64_t begin = next.fetch_add(chunk); begin < groups;
         begin = next.fetch_add(chunk)) {
      body(begin, std::min(begin + chunk, groups));
    }
  });
}

const bool installed = (sycl::detail::set_group_scheduler(&run_on_intra_op_pool), true);

}  // namespace
}  // namespace xpu_host
