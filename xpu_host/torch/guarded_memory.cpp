/*
 * Places a tensor's bytes at the very end of a private mapping, directly against a page without
 * access rights. The tensor's storage owns the mapping and releases it through the deleter unmap.
 */
#include "guarded_memory.hpp"

#include <ATen/EmptyTensor.h>
#include <c10/core/TensorImpl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "devices.hpp"

namespace xpu_host {
namespace {

struct mapping {
  void* base;
  std::size_t length;
};

void unmap(void* context) {
  const mapping* m = static_cast<const mapping*>(context);
  munmap(m->base, m->length);
  delete m;
}

}  // namespace

at::Tensor guarded_empty(std::int64_t numel, at::ScalarType dtype) {
  TORCH_CHECK(numel >= 0, "guarded_empty: negative number of elements ", numel);
  // Refuses a byte count that overflows, as torch.empty does.
  const std::size_t bytes =
      at::detail::computeStorageNbytesContiguous({numel}, c10::elementSize(dtype));
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes give 8192 usable and a mapping of
  // 12288. Zero bytes give zero usable, so just the guard page is mapped.
  const std::size_t usable = (bytes + page - 1) / page * page;
  const std::size_t length = usable + page;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  TORCH_CHECK_WITH(OutOfMemoryError, base != MAP_FAILED, "XPU out of memory: tried to map ", length,
                   " bytes");
  char* guard = static_cast<char*>(base) + usable;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    munmap(base, length);
    TORCH_CHECK(false, "guarded_empty: cannot protect the guard page");
  }
  // The data ends at the guard and so rarely starts at base (offset 3192 in the example of 5000
  // bytes); the context therefore carries the base and length that munmap needs.
  c10::DataPtr data(guard - bytes, new mapping{base, length}, &unmap,
                    c10::Device(c10::DeviceType::XPU, current_device()));
  c10::Storage storage(c10::Storage::use_byte_size_t(), bytes, std::move(data), nullptr, false);
  at::Tensor tensor = at::detail::make_tensor<c10::TensorImpl>(
      std::move(storage), c10::DispatchKeySet(c10::DispatchKey::XPU),
      c10::scalarTypeToTypeMeta(dtype));
  tensor.unsafeGetTensorImpl()->set_sizes_contiguous({numel});
  return tensor;
}

}  // namespace xpu_host
