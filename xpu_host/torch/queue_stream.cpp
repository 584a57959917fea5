/*
 * Finds a queue's stream by comparing its address with that of each pool queue, so a copy of a
 * queue matches none.
 */
#include "queue_stream.hpp"

#include "devices.hpp"
#include "streams.hpp"

namespace xpu_host {

std::optional<c10::Stream> stream_of(const sycl::queue& queue) {
  for (c10::DeviceIndex device = 0; device < device_count; ++device) {
    for (c10::StreamId id = 0; id < streams_per_device; ++id) {
      const c10::Stream stream = make_stream(device, id);
      if (&queue_of(stream) == &queue) return stream;
    }
  }
  return std::nullopt;
}

}  // namespace xpu_host
