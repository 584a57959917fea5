#pragma once
// The process-wide list of launches recorded for the profiler: the most recent ones, so that
// a long-running process that never reads them keeps bounded memory.
#include <c10/core/Stream.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xpu_host {

struct launch_record {
  std::string label;
  // Empty, and the sizes and times zero, for an event that ran no kernel.
  std::string kernel_name;
  // The stream whose queue ran it; none for an event that ran no kernel or a queue of no
  // stream.
  std::optional<c10::Stream> stream;
  std::uint64_t global_size = 0;
  std::uint64_t local_size = 0;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

constexpr std::size_t max_launch_records = 1 << 16;

// Drops the oldest record once there are max_launch_records.
void add_launch_record(launch_record record);
std::vector<launch_record> launch_records();
void clear_launch_records();

}  // namespace xpu_host
