// Runs a launch: work-groups spread over threads by the group scheduler, the work-items of a
// group on one thread, as fibers or as nested calls. The first fault stops the groups not yet
// started.
#include <atomic>
#include <mutex>
#include <string>
#include <sycl/detail/executor.hpp>
#include <sycl/exception.hpp>

#include "group_scheduler.hpp"
#include "work_group_runner.hpp"

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

void run_serially(std::int64_t groups,
                  const std::function<void(std::int64_t, std::int64_t)>& body) {
  body(0, groups);
}

std::atomic<group_scheduler> scheduler{run_serially};

}  // namespace

void set_group_scheduler(group_scheduler fn) { scheduler.store(fn ? fn : run_serially); }

void run_nd_range(const nd_range<1>& ndr, work_item_fn run, const void* kernel, group_mode mode) {
  const std::size_t global = ndr.get_global_range().size();
  const std::size_t local = ndr.get_local_range().size();
  if (local == 0 || global % local != 0) {
    throw nd_range_error("Invalid local size for global size", -54);
  }
  if (local > max_work_group_size) {
    throw nd_range_error("Work-group size " + std::to_string(local) +
                             " is above the device's maximum work-group size of " +
                             std::to_string(max_work_group_size),
                         -54);
  }
  if (global == 0) return;

  std::atomic<bool> failed{false};
  std::mutex fault_mutex;
  std::exception_ptr fault;
  scheduler.load()(static_cast<std::int64_t>(global / local),
                   [&](std::int64_t begin, std::int64_t end) {
                     work_group_runner& runner = work_group_runner::of_this_thread();
                     for (std::int64_t g = begin; g < end && !failed.load(); ++g) {
                       std::exception_ptr e = runner.run_group(ndr, g, run, kernel, mode);
                       if (e) {
                         std::lock_guard<std::mutex> lock(fault_mutex);
                         if (!fault) fault = e;
                         failed.store(true);
                       }
                     }
                   });
  if (fault) std::rethrow_exception(fault);
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
