#pragma once
// Where the running-application list and the foreground icon come from: hidden PowerShell scripts where the system
// has PowerShell, the desktop's window list and window icons elsewhere.

#include <memory>

#include "platform/desktop_windows.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/window_icons.h"
#include "system/device_status.h"

namespace tovanta::system {

inline constexpr int kIconSize = 48;

// Runs the running-application script and takes its non-blank output lines in order.
std::shared_ptr<RunningApps> make_powershell_running_apps(std::shared_ptr<platform::ProcessRunner> runner);

// The process names behind the titled windows of the desktop, without repeats, sorted by name as the system's
// process list is.
std::shared_ptr<RunningApps> make_window_list_running_apps(std::shared_ptr<platform::DesktopWindows> windows,
                                                           std::shared_ptr<const platform::Processes> processes);

// Runs the icon script for the executable's associated icon.
std::shared_ptr<IconMaker> make_powershell_icon_maker(std::shared_ptr<platform::ProcessRunner> runner);

// The window's own icon: the smallest offered size of at least 48 pixels (else the largest), resampled to 48 by
// 48 and encoded as PNG.
std::shared_ptr<IconMaker> make_window_icon_maker(std::shared_ptr<platform::WindowIcons> icons);

}  // namespace tovanta::system
