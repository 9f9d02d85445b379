#pragma once
// The monitors and top-level windows of an X11 desktop: monitors through RandR, windows through the window
// manager's EWMH client list.

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_windows.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/screen_capture.h"

namespace tovanta::platform::x11 {

// Connects on first use to `display` (the DISPLAY variable when absent) and again after the connection broke.
// Callable from any thread; calls are serialised. Monitor ids are the RandR monitor names (atoms); the root window
// stands in as the one primary monitor when RandR reports none. One monitor is always flagged primary
// (flag_primary_monitor), also when RandR names no primary output. The top-level windows are those of
// `client_list` (the application's one desktop reader on the same display), in its order.
std::shared_ptr<ScreenLayout> make_x11_screen_layout(std::shared_ptr<DesktopWindows> client_list,
                                                     std::optional<std::string> display = std::nullopt);

}  // namespace tovanta::platform::x11
