#pragma once

namespace xpu_host {

// Registers the XPU device with torch.serialization and pickling: torch.save records where a
// storage lives and torch.load puts it back there. In this PyTorch these are registries of
// Python, so the hook lives in the Python module.
void register_serialization();

}  // namespace xpu_host
