#pragma once
// The machine's clocks. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/clock.h"

namespace tovanta::platform {

// The real clocks of the machine, with one timer thread of their own.
std::unique_ptr<Clock> make_system_clock();

}  // namespace tovanta::platform
