// The XPU device guard: current device and current streams, as PyTorch asks of a backend.
#include <c10/core/impl/DeviceGuardImplInterface.h>

#include "devices.hpp"
#include "streams.hpp"

namespace xpu_host {
namespace {

// The type is tested first, because an index alone cannot tell an XPU device from another kind. An
// index of -1 comes back as the calling thread's current device, so callers get a value from 0 to
// device_count - 1.
c10::DeviceIndex index_of(c10::Device device) {
  TORCH_CHECK(device.is_xpu(), "expected an XPU device, got ", device);
  return check_device(device.index());
}

struct xpu_guard_impl final : public c10::impl::DeviceGuardImplInterface {
  c10::DeviceType type() const override { return c10::DeviceType::XPU; }

  c10::Device exchangeDevice(c10::Device device) const override {
    // Read before the switch; if setDevice throws on a bad device, the current one is unchanged.
    const c10::Device previous = getDevice();
    setDevice(device);
    return previous;
  }
  c10::Device getDevice() const override {
    return c10::Device(c10::DeviceType::XPU, current_device());
  }
  void setDevice(c10::Device device) const override { set_current_device(index_of(device)); }
  void uncheckedSetDevice(c10::Device device) const noexcept override {
    // This method must not throw, so an index out of range is ignored. -1 passes is_device but is
    // excluded here, since storing it would leave the thread with a current device that fits no
    // per-device array.
    if (is_device(device.index()) && device.index() != -1) set_current_device(device.index());
  }
  c10::DeviceIndex deviceCount() const noexcept override { return device_count; }

  c10::Stream getStream(c10::Device device) const noexcept override {
    return current_stream(device.index());
  }
  c10::Stream getDefaultStream(c10::Device device) const override {
    return make_stream(index_of(device), 0);
  }
  c10::Stream getStreamFromGlobalPool(c10::Device device, bool) const override {
    return stream_from_pool(index_of(device));
  }
  c10::Stream exchangeStream(c10::Stream stream) const noexcept override {
    return exchange_current_stream(stream);
  }

  // Work is complete when its submission returns: every event has happened, every stream
  // is idle.
  void record(void**, const c10::Stream&, const c10::DeviceIndex,
              const c10::EventFlag) const override {}
  void block(void*, const c10::Stream&) const override {}
  bool queryEvent(void*) const override { return true; }
  bool queryStream(const c10::Stream&) const override { return true; }
  // Unlike queryStream, this goes through queue_of, which throws for a stream outside the pool.
  void synchronizeStream(const c10::Stream& stream) const override { queue_of(stream).wait(); }
};

C10_REGISTER_GUARD_IMPL(XPU, xpu_guard_impl);

}  // namespace
}  // namespace xpu_host
