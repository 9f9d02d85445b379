#pragma once
// Child processes on Linux: posix_spawn with the null device as standard streams, a pidfd per child for polling and
// killing, /proc/self/exe as this program's executable. Only the composition root and tests create it.

#include <memory>

#include "platform/child_process.h"

namespace tovanta::platform {

std::shared_ptr<ChildSpawner> make_child_spawner();

}  // namespace tovanta::platform
