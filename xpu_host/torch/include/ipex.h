#pragma once
// The two services of the PyTorch XPU extension that the operator uses.
#include <c10/core/Stream.h>

#include <string>
#include <sycl/sycl.hpp>

namespace xpu {

// The in-order queue behind an XPU stream; it lives as long as the process.
sycl::queue& get_queue_from_stream(c10::Stream stream);

// Records one launch for the XPU profiler: label, kernel name, ND-range, stream, start and
// end; where PyTorch's profiler is active on the calling thread, also as an event there.
void profiler_record(std::string label, sycl::event& event);

}  // namespace xpu
