#pragma once
// The setup step: run once per main-application process on the UI thread, after the configured windows exist.
// Opens the session log, starts the console logger and installs, in a fixed order, what the rest of the run
// needs: the start-up drag layer, the obsolete firewall-rule cleanup, the close handler of window "main", the
// student overlay's relays, the screen-lock monitor, and the room given on the command line.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "autoconnect/watcher_files.h"
#include "core/async/runtime.h"
#include "core/result.h"
#include "logging/session_log.h"
#include "overlay/pending_open_settings_state.h"
#include "platform/app_handle.h"
#include "platform/environment.h"
#include "quit/quit_confirmation.h"

namespace tovanta::app {

// Pieces of the start-up that other areas supply; an empty slot is skipped.
struct SetupSlots {
  // Lays the start-up drag layer over window "main" until "app-ready".
  std::function<void(platform::AppHandle&)> install_bootstrap_drag_layer;
  // Runs on a thread of its own, neither joined nor waited for.
  std::function<void()> cleanup_obsolete_firewall_rules;
  // Emits "system://screen-lock-changed" from window "main".
  std::function<void(platform::AppHandle&)> install_screen_lock_monitor;
};

struct SetupServices {
  platform::AppHandle& app;
  async::Runtime& runtime;
  std::shared_ptr<const platform::Environment> environment;  // the console logger's filter and style
  std::shared_ptr<logging::SessionLog> session_log;
  quit::QuitConfirmationState quit_state;
  std::shared_ptr<overlay::PendingOpenSettingsState> pending_open_settings;
  autoconnect::WatcherFiles watcher_files;
  SetupSlots slots;
  std::function<void(std::string_view)> write_output_line;  // one line, line end included, to standard output
  // Ends start-up through the crash path; does not return.
  std::function<void(std::string_view)> crash;
};

// Always succeeds; failures inside are handled step by step. `args` starts with the program path.
Status app_setup(SetupServices services, std::vector<std::string> args);

}  // namespace tovanta::app
