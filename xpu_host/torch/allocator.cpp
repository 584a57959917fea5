// XPU memory: host memory, tagged with the current XPU device.
#include <c10/core/Allocator.h>
#include <c10/util/Exception.h>

#include <cstdlib>

#include "devices.hpp"

namespace xpu_host {
namespace {

// A cache line, and more than the widest block access of the kernels needs.
constexpr std::size_t alignment = 64;

void release(void* data) { std::free(data); }

struct xpu_allocator final : public c10::Allocator {
  c10::DataPtr allocate(std::size_t bytes) const override {
    const c10::Device device(c10::DeviceType::XPU, current_device());
    void* data = nullptr;
    if (bytes > 0) {
      TORCH_CHECK_WITH(OutOfMemoryError, posix_memalign(&data, alignment, bytes) == 0,
                       "XPU out of memory: tried to allocate ", bytes, " bytes");
    }
    return {data, data, &release, device};
  }
  c10::DeleterFnPtr raw_deleter() const override { return &release; }
};

xpu_allocator allocator;
REGISTER_ALLOCATOR(c10::DeviceType::XPU, &allocator);

}  // namespace
}  // namespace xpu_host
