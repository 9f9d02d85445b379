#pragma once
// The power status from the kernel's power-supply class. Linux implementation; only the composition root and tests
// create it.

#include <filesystem>
#include <memory>

#include "platform/power_status.h"

namespace tovanta::platform {

// The real machine: the power-supply class of the kernel's device tree below `root`.
std::unique_ptr<PowerSource> make_power_source(std::filesystem::path root = "/sys/class/power_supply");

}  // namespace tovanta::platform
