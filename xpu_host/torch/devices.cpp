/*
 * Keeps one current device index per thread and checks indices against device_count.
 */
#include "devices.hpp"

#include <c10/util/Exception.h>

namespace xpu_host {
namespace {

// Per thread, as with any device runtime.
thread_local c10::DeviceIndex current = 0;

}  // namespace

bool is_device(std::int64_t index) { return index >= -1 && index < device_count; }

c10::DeviceIndex check_device(std::int64_t index) {
  TORCH_CHECK_INDEX(is_device(index), "invalid XPU device index ", index, ": there are ",
                    static_cast<int>(device_count), " devices");
  // Resolving -1 here lets callers index per-device arrays with the result. With two devices, -1,
  // 0 and 1 pass and 2 throws.
  return index == -1 ? current : static_cast<c10::DeviceIndex>(index);
}

c10::DeviceIndex current_device() { return current; }

void set_current_device(c10::DeviceIndex index) { current = index; }

}  // namespace xpu_host
