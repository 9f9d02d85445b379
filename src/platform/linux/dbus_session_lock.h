#pragma once
// Session lock and unlock on Linux desktops, from D-Bus: logind's Lock and Unlock signals of the user's session
// (system bus), and org.freedesktop.ScreenSaver's ActiveChanged (session bus). The source listens to whichever of
// the two the session offers, both when both do, and reports a change only when the state differs from the one it
// reported last, so a lock announced by both is reported once.
//
// Create and start it on the Qt UI thread (a QCoreApplication must exist); changes arrive there.

#include <memory>
#include <optional>
#include <string>

#include "platform/session_lock.h"

namespace tovanta::platform::linux_dbus {

inline constexpr std::string_view kLogindSource = "logind-session-notification";
inline constexpr std::string_view kScreenSaverSource = "screensaver-notification";

struct DbusSessionLockOptions {
  // D-Bus addresses; nothing: the system bus for logind, the session bus for the screen saver.
  std::optional<std::string> logind_bus_address;
  std::optional<std::string> screensaver_bus_address;
  // The logind session to follow; nothing: $XDG_SESSION_ID, or logind's "auto" (the caller's session).
  std::optional<std::string> session_id;
};

std::unique_ptr<SessionLockSource> make_dbus_session_lock_source(DbusSessionLockOptions options = {});

}  // namespace tovanta::platform::linux_dbus
