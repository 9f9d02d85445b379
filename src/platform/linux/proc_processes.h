#pragma once
// Processes from the kernel's process file system. Linux implementation; only the composition root and tests create it.

#include <memory>
#include <string>

#include "platform/processes.h"

namespace tovanta::platform {

// The real machine: the kernel's process file system below `proc_root`.
std::unique_ptr<Processes> make_processes(std::string proc_root = "/proc");

}  // namespace tovanta::platform
