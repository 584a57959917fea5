#pragma once
// In-order queue: a submission runs its command group and its kernel before submit returns,
// so everything submitted later, on any queue, is ordered after it.
#include <sycl/event.hpp>
#include <sycl/handler.hpp>

namespace sycl {
inline namespace _V1 {

class queue {
 public:
  queue() = default;

  template <typename CommandGroup>
  event submit(CommandGroup cgf) {
    handler h;
    cgf(h);
    return run(h);
  }

  void wait() {}

 private:
  event run(handler& h) const;
};

}  // namespace _V1
}  // namespace sycl
