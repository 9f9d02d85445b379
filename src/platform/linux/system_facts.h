#pragma once
// Facts of this machine. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/system_facts.h"

namespace tovanta::platform {

// The real machine.
std::unique_ptr<SystemFacts> make_system_facts();

}  // namespace tovanta::platform
