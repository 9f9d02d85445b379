#pragma once
// The machine's process runner. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/process_runner.h"

namespace tovanta::platform {

std::unique_ptr<ProcessRunner> make_process_runner();

}  // namespace tovanta::platform
