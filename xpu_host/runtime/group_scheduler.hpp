#pragma once
// How the executor spreads the work-groups of a launch over threads. The PyTorch layer
// installs its intra-op pool here; without it, groups run on the submitting thread.
#include <cstdint>
#include <functional>

namespace sycl {
inline namespace _V1 {
namespace detail {

// Runs body over [0, groups) in chunks, each chunk on one thread; returns when all are done.
using group_scheduler = void (*)(
    std::int64_t groups, const std::function<void(std::int64_t begin, std::int64_t end)>& body);

void set_group_scheduler(group_scheduler fn);

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
