// torch.save, torch.load, pickling and deepcopy of XPU tensors.
#include "serialization.hpp"

#include <pybind11/pybind11.h>
#include <torch/csrc/utils/pybind.h>

#include <string>

namespace py = pybind11;

namespace xpu_host {
namespace {

// torch.save asks the packages registered with torch.serialization where a storage lives, and
// torch.load asks them to put it back there.
py::object location_tag(const py::object& storage) {
  const c10::Device device = storage.attr("device").cast<c10::Device>();
  if (!device.is_xpu()) return py::none();
  return py::str(device.str());
}

py::object restore_location(const py::object& storage, const std::string& location) {
  if (location.rfind("xpu", 0) != 0) return py::none();
  return py::module_::import("torch")
      .attr("UntypedStorage")(storage.attr("nbytes")(), py::arg("device") = location)
      .attr("copy_")(storage);
}

// A tensor's storage pickles itself through torch.save's legacy format, which in this PyTorch
// writes only CPU and CUDA storages: XPU storages are pickled in the current format.
py::object reduce_storage(const py::object& storage) {
  if (!storage.attr("device").cast<c10::Device>().is_xpu()) return storage.attr("__reduce__")();
  py::object bytes = py::module_::import("io").attr("BytesIO")();
  py::module_::import("torch").attr("save")(storage, bytes);
  return py::make_tuple(py::module_::import("torch.storage").attr("_load_from_bytes"),
                        py::make_tuple(bytes.attr("getvalue")()));
}

}  // namespace

void register_serialization() {
  // After the CPU, CUDA, MPS and meta packages.
  py::module_::import("torch.serialization")
      .attr("register_package")(30, py::cpp_function(&location_tag),
                                py::cpp_function(&restore_location));
  py::module_::import("copyreg").attr("pickle")(
      py::module_::import("torch.storage").attr("TypedStorage"), py::cpp_function(&reduce_storage));
}

}  // namespace xpu_host
