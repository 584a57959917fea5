// The `xpu_host` Python module: what tests and users need to observe the XPU device.
#include <pybind11/pybind11.h>
#include <torch/csrc/Dtype.h>
#include <torch/csrc/Exceptions.h>
#include <torch/csrc/utils/pybind.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <sycl/ext/intel/esimd/detail/half_lanes.hpp>
#include <thread>
#include <vector>

#include "devices.hpp"
#include "guarded_memory.hpp"
#include "launch_records.hpp"
#include "serialization.hpp"
#include "streams.hpp"

namespace py = pybind11;

namespace {

// Makes one stream current on its device for a `with` block. The same object may be entered
// again, nested or from another thread: each exit restores what its thread's matching entry
// replaced.
class stream_scope {
 public:
  stream_scope(int device, int id) : stream_(xpu_host::make_stream(device, id)) {}

  void enter() {
    entries_.push_back({std::this_thread::get_id(), xpu_host::exchange_current_stream(stream_)});
  }
  void exit(const py::args&) {
    const auto last = std::find_if(entries_.rbegin(), entries_.rend(), [](const entry& e) {
      return e.thread == std::this_thread::get_id();
    });
    if (last == entries_.rend()) return;
    xpu_host::exchange_current_stream(last->previous);
    entries_.erase(std::next(last).base());
  }

 private:
  struct entry {
    std::thread::id thread;
    c10::Stream previous;
  };

  c10::Stream stream_;
  // Guarded by the GIL, which every call from Python holds.
  std::vector<entry> entries_;
};

py::list launch_records() {
  py::list list;
  for (const xpu_host::launch_record& r : xpu_host::launch_records()) {
    py::dict record;
    record["label"] = r.label;
    record["kernel_name"] = r.kernel_name;
    record["device"] = r.stream ? py::cast(r.stream->device_index()) : py::none();
    record["stream"] = r.stream ? py::cast(r.stream->id()) : py::none();
    record["global_size"] = r.global_size;
    record["local_size"] = r.local_size;
    record["start_ns"] = r.start_ns;
    record["end_ns"] = r.end_ns;
    list.append(record);
  }
  return list;
}

}  // namespace

PYBIND11_MODULE(xpu_host, m) {
  // PyTorch's own mapping: an invalid index is an IndexError, with no C++ backtrace.
  py::register_local_exception_translator(
      [](std::exception_ptr e) { torch::translate_exception_to_python(e); });

  xpu_host::register_serialization();
  m.def("device_count", [] { return static_cast<int>(xpu_host::device_count); });
  m.def("current_stream",
        [](int device) { return xpu_host::current_stream(xpu_host::check_device(device)).id(); });
  py::class_<stream_scope>(m, "stream")
      .def(py::init<int, int>())
      .def("__enter__", &stream_scope::enter)
      .def("__exit__", &stream_scope::exit);
  m.def("synchronize", &xpu_host::synchronize);
  m.def("launch_records", &launch_records);
  m.def("clear_launch_records", &xpu_host::clear_launch_records);
  // Compiled as the kernels are, so it names the path their half arithmetic takes.
  m.def("half_arithmetic",
        [] { return sycl::ext::intel::esimd::detail::runtime_half_arithmetic_path(); });
  m.def("guarded_empty", [](std::int64_t numel, const py::object& dtype) {
    if (!THPDtype_Check(dtype.ptr())) throw py::type_error("dtype must be a torch.dtype");
    return xpu_host::guarded_empty(numel, reinterpret_cast<THPDtype*>(dtype.ptr())->scalar_type);
  });
}
