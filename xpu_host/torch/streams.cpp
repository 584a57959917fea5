/*
 * Holds one fixed table of queues, indexed by device and then stream id, and each thread's current
 * stream id per device. A stream is a plain value naming a slot of that table: queue_of checks it
 * and returns the queue, and stream_of goes the other way by address. make_stream throws on bad
 * input, while current_stream tolerates it, because noexcept methods of the device guard rely on
 * it.
 */
#include "streams.hpp"

#include <c10/util/Exception.h>

#include <array>
#include <atomic>

#include "devices.hpp"

namespace xpu_host {
namespace {

using device_queues = std::array<sycl::queue, streams_per_device>;

// Built on first use and never resized, so references from queue_of and the addresses stream_of
// compares stay valid.
std::array<device_queues, device_count>& queues() {
  static std::array<device_queues, device_count> all;
  return all;
}

// Per thread, as CUDA keeps its current streams.
thread_local std::array<c10::StreamId, device_count> current_ids{};

c10::Stream stream(c10::DeviceIndex device, c10::StreamId id) {
  return c10::Stream(c10::Stream::UNSAFE, c10::Device(c10::DeviceType::XPU, device), id);
}

}  // namespace

c10::Stream make_stream(std::int64_t device, std::int64_t id) {
  const c10::DeviceIndex index = check_device(device);
  TORCH_CHECK_INDEX(id >= 0 && id < streams_per_device, "invalid XPU stream id ", id,
                    ": each device has ", streams_per_device, " streams");
  return stream(index, id);
}

c10::Stream current_stream(c10::DeviceIndex device) {
  if (!is_device(device)) return stream(device, 0);
  if (device == -1) device = current_device();
  return stream(device, current_ids[device]);
}

c10::Stream exchange_current_stream(c10::Stream next) {
  const c10::Stream previous = current_stream(next.device_index());
  // The slot comes from `previous`, where current_stream has already replaced a device index of
  // -1; `next` may still carry it.
  if (is_device(next.device_index())) current_ids[previous.device_index()] = next.id();
  return previous;
}

c10::Stream stream_from_pool(c10::DeviceIndex device) {
  static std::atomic<std::uint32_t> next{0};
  // With four streams the ids run 1, 2, 3, 1 and so on, skipping default stream 0. One counter
  // serves all devices and threads.
  return stream(device, 1 + next++ % (streams_per_device - 1));
}

sycl::queue& queue_of(c10::Stream s) {
  TORCH_CHECK(s.device_type() == c10::DeviceType::XPU, "expected an XPU stream, got ", s);
  const c10::Stream checked = make_stream(s.device_index(), s.id());
  return queues()[checked.device_index()][checked.id()];
}

std::optional<c10::Stream> stream_of(const sycl::queue& queue) {
  for (c10::DeviceIndex device = 0; device < device_count; ++device) {
    for (c10::StreamId id = 0; id < streams_per_device; ++id) {
      if (&queues()[device][id] == &queue) return stream(device, id);
    }
  }
  return std::nullopt;
}

void synchronize() {
  for (device_queues& device : queues()) {
    for (sycl::queue& q : device) q.wait();
  }
}

}  // namespace xpu_host
