#include "profiler_events.hpp"

#include <torch/csrc/autograd/profiler_kineto.h>
#include <torch/csrc/profiler/api.h>
#include <torch/csrc/profiler/util.h>

#include <algorithm>
#include <cstdint>
#include <sycl/event.hpp>

namespace xpu_host {

void report_to_profiler(const launch_record& record) {
  // Only this profiler takes events with their own times (the legacy one has no such entry).
  using torch::profiler::impl::ActiveProfilerType;
  if (torch::profiler::impl::profilerType() != ActiveProfilerType::KINETO) return;
  // The launch was timed on the launch clock, the profiler's events are on the wall clock.
  const std::int64_t to_profiler_clock =
      torch::profiler::impl::getTime() - static_cast<std::int64_t>(sycl::detail::launch_clock_ns());
  const auto profiler_ns = [&](std::uint64_t launch_ns) {
    return static_cast<std::int64_t>(launch_ns) + to_profiler_clock;
  };
  // The profiler keeps whole microseconds and ends the operator's range at its truncated start
  // plus its truncated length, up to a microsecond before its true end: rounded inward, with
  // one microsecond more off the end, the event lies within the operator's range.
  const std::int64_t start_us = (profiler_ns(record.start_ns) + 999) / 1000;
  const std::int64_t end_us = std::max(start_us, profiler_ns(record.end_ns) / 1000 - 1);
  torch::autograd::profiler::reportBackendEventToActiveKinetoProfiler(
      start_us, end_us, /*debug_handle=*/-1, at::RecordScope::USER_SCOPE, record.label, "xpu");
}

}  // namespace xpu_host
