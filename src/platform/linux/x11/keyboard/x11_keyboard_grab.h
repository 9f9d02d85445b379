#pragma once
// The whole keyboard on X11: an active keyboard grab on the root window. While it is held every key press and
// release of the display goes to this connection, which drops them; a pidfd watches the parent process.

#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard_grab.h"

namespace tovanta::platform::x11 {

std::unique_ptr<KeyboardGrab> make_x11_keyboard_grab(std::optional<std::string> display = std::nullopt);

}  // namespace tovanta::platform::x11
