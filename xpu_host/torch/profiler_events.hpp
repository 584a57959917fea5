#pragma once
// Launches as events of PyTorch's profiler, so that a user sees each kernel and its run time
// under the operator that launched it.
#include "launch_records.hpp"

namespace xpu_host {

// Adds the launch to the profiler active on the calling thread, as an event named by its label
// over the kernel's run time; does nothing when no profiler is active there.
void report_to_profiler(const launch_record& record);

}  // namespace xpu_host
