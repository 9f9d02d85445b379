#pragma once
// The input region of an X11 window (SHAPE extension): empty lets every pointer and touch event through to the
// windows below; the default region takes them. UI thread, on the shell's own X connection.

#include <cstdint>

#include "core/result.h"

namespace tovanta::platform::qt {

Status set_x11_input_passthrough(std::uint32_t window, bool passthrough);

}  // namespace tovanta::platform::qt
