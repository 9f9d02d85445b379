#pragma once
// Facts of this machine. Linux implementation; only the composition root and tests create it.

#include <filesystem>
#include <memory>

#include "platform/system_facts.h"

namespace tovanta::platform {

// The real machine.
std::unique_ptr<SystemFacts> make_system_facts();

// The executable's path from the target of /proc/self/exe. When the running file was replaced (a package upgrade
// renames the new one over it) the kernel adds " (deleted)"; without it the path names the new file, which is what
// a process started from here should run.
std::filesystem::path current_executable_file(const std::filesystem::path& link_target);

}  // namespace tovanta::platform
