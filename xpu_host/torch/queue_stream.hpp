#pragma once
// Which XPU stream a queue belongs to, for telling where a launch ran.
#include <c10/core/Stream.h>

#include <optional>
#include <sycl/queue.hpp>

namespace xpu_host {

// None for a queue that is no stream's.
std::optional<c10::Stream> stream_of(const sycl::queue& queue);

}  // namespace xpu_host
