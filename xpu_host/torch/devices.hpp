#pragma once
// The XPU devices of this host and the calling thread's current one.
#include <c10/core/Device.h>

#include <cstdint>

namespace xpu_host {

// Two devices, both host memory: enough for tensors to live on different devices.
constexpr c10::DeviceIndex device_count = 2;

// The device `index` names, -1 meaning the current one; throws for any other index.
c10::DeviceIndex check_device(std::int64_t index);
bool is_device(std::int64_t index);

c10::DeviceIndex current_device();
// Expects a valid index.
void set_current_device(c10::DeviceIndex index);

}  // namespace xpu_host
