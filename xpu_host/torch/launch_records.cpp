#include "launch_records.hpp"

#include <pthread.h>

#include <deque>
#include <mutex>
#include <utility>

namespace xpu_host {
namespace {

// Launches come from any thread that submits.
std::mutex records_mutex;
std::deque<launch_record> records;
// A fork waits for the lock, so that a child never starts with it held by a thread it lacks.
const int fork_waits_for_records = pthread_atfork(
    [] { records_mutex.lock(); }, [] { records_mutex.unlock(); }, [] { records_mutex.unlock(); });

}  // namespace

void add_launch_record(launch_record record) {
  const std::lock_guard<std::mutex> lock(records_mutex);
  if (records.size() == max_launch_records) records.pop_front();
  records.push_back(std::move(record));
}

std::vector<launch_record> launch_records() {
  const std::lock_guard<std::mutex> lock(records_mutex);
  return {records.begin(), records.end()};
}

void clear_launch_records() {
  const std::lock_guard<std::mutex> lock(records_mutex);
  records.clear();
}

}  // namespace xpu_host
