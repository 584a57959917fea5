// The XPU extension's services on top of the host streams and the launch records.
#include "ipex.h"

#include <utility>

#include "launch_records.hpp"
#include "profiler_events.hpp"
#include "streams.hpp"

namespace xpu {

sycl::queue& get_queue_from_stream(c10::Stream stream) { return xpu_host::queue_of(stream); }

void profiler_record(std::string label, sycl::event& event) {
  xpu_host::launch_record record;
  record.label = std::move(label);
  // Without a launch the record keeps its label alone and skips the profiler, but still joins the
  // list below.
  if (const sycl::detail::launch_info* launch = event.launch()) {
    record.stream = xpu_host::stream_of(*launch->source);
    record.kernel_name = launch->kernel_name;
    // Ranges are flattened to work-item counts: a 4 by 8 global range is recorded as 32.
    record.global_size = launch->geometry.get_global_range().size();
    record.local_size = launch->geometry.get_local_range().size();
    record.start_ns = launch->start_ns;
    record.end_ns = launch->end_ns;
    xpu_host::report_to_profiler(record);
  }
  // Moved from last, since report_to_profiler still reads the record.
  xpu_host::add_launch_record(std::move(record));
}

}  // namespace xpu
