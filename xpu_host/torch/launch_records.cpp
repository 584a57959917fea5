#include "launch_records.hpp"

#include <mutex>
#include <utility>

namespace xpu_host {
namespace {

// Launches come from any thread that submits.
std::mutex records_mutex;
std::vector<launch_record> records;

}  // namespace

void add_launch_record(launch_record record) {
  const std::lock_guard<std::mutex> lock(records_mutex);
  records.push_back(std::move(record));
}

std::vector<launch_record> launch_records() {
  const std::lock_guard<std::mutex> lock(records_mutex);
  return records;
}

void clear_launch_records() {
  const std::lock_guard<std::mutex> lock(records_mutex);
  records.clear();
}

}  // namespace xpu_host
