#pragma once
// The streams of each XPU device: a fixed pool, each stream with its own in-order queue,
// and the calling thread's current stream per device.
#include <c10/core/Stream.h>

#include <cstdint>
#include <optional>
#include <sycl/queue.hpp>

namespace xpu_host {

// Stream 0 of each device is its default stream.
constexpr c10::StreamId streams_per_device = 4;

// The stream `id` of device `device` (-1: the current device); throws if there is none.
c10::Stream make_stream(std::int64_t device, std::int64_t id);

// Never throws: a device index that names no device gives its default stream, which no
// queue lookup accepts.
c10::Stream current_stream(c10::DeviceIndex device);
// Makes `stream` current on its device and returns the one it replaces.
c10::Stream exchange_current_stream(c10::Stream stream);
// A non-default stream, handed out round-robin.
c10::Stream stream_from_pool(c10::DeviceIndex device);

// Throws for a stream that is not one of the pool.
sycl::queue& queue_of(c10::Stream stream);
// The stream whose queue `queue` is; none for a queue that is no stream's.
std::optional<c10::Stream> stream_of(const sycl::queue& queue);
// Waits for every queue of every device.
void synchronize();

}  // namespace xpu_host
