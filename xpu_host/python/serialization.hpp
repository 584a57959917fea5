#pragma once

namespace xpu_host {

// Registers the XPU device with torch.serialization: torch.save records where a storage lives
// and torch.load puts it back there, in either format, and so does pickling. In this PyTorch
// these are registries and methods of Python, so the hook lives in the Python module.
void register_serialization();

}  // namespace xpu_host
