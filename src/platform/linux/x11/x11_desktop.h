#pragma once
// The desktop's windows on an X11 display, read through the window manager's EWMH properties: the active window,
// the client list, each window's process id, title and icons.

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_windows.h"
#include "platform/window_icons.h"

namespace tovanta::platform::x11 {

class X11Desktop : public DesktopWindows, public WindowIcons {};

// Connects on first use to `display` (the DISPLAY variable when absent) and again after the connection broke.
// Callable from any thread; calls are serialised.
std::shared_ptr<X11Desktop> make_x11_desktop(std::optional<std::string> display = std::nullopt);

}  // namespace tovanta::platform::x11
