// torch.save, torch.load, pickling and deepcopy of XPU tensors.
#include "serialization.hpp"

#include <pybind11/pybind11.h>
#include <torch/csrc/utils/pybind.h>

#include <string>

namespace py = pybind11;

namespace xpu_host {
namespace {

py::object torch_module() { return py::module_::import("torch"); }

c10::Device device_of(const py::object& storage) {
  return storage.attr("device").cast<c10::Device>();
}

// torch.save asks the packages registered with torch.serialization where a storage lives, and
// torch.load asks them to put it back there.
py::object location_tag(const py::object& storage) {
  const c10::Device device = device_of(storage);
  if (!device.is_xpu()) return py::none();
  return py::str(device.str());
}

py::object restore_location(const py::object& storage, const std::string& location) {
  if (location.rfind("xpu", 0) != 0) return py::none();
  py::object restored =
      torch_module().attr("UntypedStorage")(storage.attr("nbytes")(), py::arg("device") = location);
  // The legacy format hands over an unfilled storage and fills the restored one afterwards.
  if (py::getattr(storage, "_torch_load_uninitialized", py::bool_(false)).cast<bool>())
    return restored;
  return restored.attr("copy_")(storage);
}

// The legacy format (torch.save's older one, which pickling uses) writes and reads a storage's
// raw bytes, which this PyTorch does in place for CPU and CUDA storages only: an XPU storage goes
// through a CPU copy, as a CUDA one does inside PyTorch.
py::object storage_base() { return torch_module().attr("_C").attr("StorageBase"); }

py::object write_file(const py::object& storage, const py::args& args) {
  const bool xpu = device_of(storage).is_xpu();
  return storage_base().attr("_write_file")(xpu ? storage.attr("cpu")() : storage, *args);
}

py::object set_from_file(const py::object& storage, const py::args& args) {
  if (!device_of(storage).is_xpu()) return storage_base().attr("_set_from_file")(storage, *args);
  py::object cpu = torch_module().attr("UntypedStorage")(storage.attr("nbytes")());
  storage_base().attr("_set_from_file")(cpu, *args);
  storage.attr("copy_")(cpu);
  return storage;
}

}  // namespace

void register_serialization() {
  // After the CPU, CUDA, MPS and meta packages.
  py::module_::import("torch.serialization")
      .attr("register_package")(30, py::cpp_function(&location_tag),
                                py::cpp_function(&restore_location));
  // In place of the base class's methods for every untyped storage; typed ones call these.
  py::object untyped = torch_module().attr("UntypedStorage");
  untyped.attr("_write_file") =
      py::cpp_function(&write_file, py::name("_write_file"), py::is_method(untyped));
  untyped.attr("_set_from_file") =
      py::cpp_function(&set_from_file, py::name("_set_from_file"), py::is_method(untyped));
}

}  // namespace xpu_host
