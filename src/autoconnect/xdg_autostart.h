#pragma once
// The watcher helper's autostart entries on a Linux desktop: the logon entry is an XDG autostart file
// ($XDG_CONFIG_HOME/autostart/tovanta-watcher.desktop), the minute task a systemd user timer with its service in
// $XDG_CONFIG_HOME/systemd/user, switched with systemctl --user. Without a running user service manager the timer
// is skipped: the autostart file alone starts the helper at logon. Called on worker threads; blocks on systemctl.

#include <memory>
#include <string>

#include "autoconnect/watcher_autostart.h"
#include "platform/environment.h"
#include "platform/process_runner.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kAutostartDesktopFile = "tovanta-watcher.desktop";
inline constexpr std::string_view kHelperServiceUnit = "halvorn-autoconnect-helper.service";
inline constexpr std::string_view kHelperTimerUnit = "halvorn-autoconnect-helper.timer";

// The Exec value of a desktop entry: the executable in double quotes (`"`, `` ` ``, `$` and `\` escaped), the
// switch, every `%` doubled, then the value escapes of the file format (`\` doubled, line breaks and tabs named).
std::string desktop_exec_value(const HelperLaunch& launch);
// The ExecStart value of a systemd unit: the executable in double quotes with C escapes, `%` and `$` doubled.
std::string systemd_exec_start_value(const HelperLaunch& launch);

std::shared_ptr<WatcherAutostart> make_xdg_watcher_autostart(std::shared_ptr<const platform::Environment> environment,
                                                             std::shared_ptr<platform::ProcessRunner> runner);

}  // namespace tovanta::autoconnect
