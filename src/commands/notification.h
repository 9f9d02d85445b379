#pragma once
// The notification that brings the main window back: shown while the main window is minimised, a click on it
// restores and focuses window "main".

#include <memory>
#include <string>

#include "ipc/command_registry.h"
#include "platform/app_handle.h"
#include "platform/notifier.h"

namespace tovanta::commands {

struct NotificationServices {
  std::shared_ptr<platform::Notifier> notifier;
  std::string app_id;  // the application's identifier from the configuration
};

// UI thread. Unminimises window "main" and gives it the focus; nothing when there is no such window. A hidden
// window stays hidden and no other window is touched.
void restore_main_window_from_toast(platform::AppHandle& app);

// Registers the asynchronous command show_notification_with_restore.
void register_notification_commands(ipc::CommandRegistry& commands, NotificationServices services);

}  // namespace tovanta::commands
