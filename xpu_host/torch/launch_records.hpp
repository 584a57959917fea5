#pragma once
// The process-wide list of launches recorded for the profiler.
#include <cstdint>
#include <string>
#include <vector>

namespace xpu_host {

struct launch_record {
  std::string label;
  // Empty, and the sizes and times zero, for an event that ran no kernel.
  std::string kernel_name;
  std::uint64_t global_size = 0;
  std::uint64_t local_size = 0;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

void add_launch_record(launch_record record);
std::vector<launch_record> launch_records();
void clear_launch_records();

}  // namespace xpu_host
