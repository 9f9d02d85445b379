#pragma once
// The screen-lock monitor: every lock and unlock of the user's session becomes the application-wide event
// "system://screen-lock-changed" with {"locked": <bool>, "source": <what reported it>}, in that key order.

#include "platform/app_handle.h"
#include "platform/session_lock.h"

namespace tovanta::shell_services {

inline constexpr std::string_view kScreenLockChangedEvent = "system://screen-lock-changed";

// UI thread, once, after window "main" exists. `source` must stay alive as long as the application runs. A failure
// is logged as a warning and leaves no monitor; nothing else is touched.
void install_screen_lock_monitor(platform::AppHandle& app, platform::SessionLockSource& source);

}  // namespace tovanta::shell_services
