#pragma once
// The process environment. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/environment.h"

namespace tovanta::platform {

// The real process environment. Setting variables is only safe before other threads read the environment.
std::unique_ptr<Environment> make_process_environment();

}  // namespace tovanta::platform
