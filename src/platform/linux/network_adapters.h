#pragma once
// The machine's network adapters. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/network_adapters.h"

namespace tovanta::platform {

// The real machine.
std::unique_ptr<NetworkAdapters> make_network_adapters();

}  // namespace tovanta::platform
