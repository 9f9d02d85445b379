#pragma once
// The process entry: chooses the process mode from the command line and runs it. The main application takes the
// main-application lock, sets up the web view runtime, loads environment files, builds the configuration and the
// shell with its managed states, commands and setup step, and runs the event loop.

#include <functional>
#include <string_view>

#include "app/ipc/command_registry.h"
#include "app/process_mode.h"
#include "app/setup.h"
#include "core/json.h"
#include "platform/events.h"

namespace tovanta::app {

// What other areas plug into the start-up; an empty slot is skipped, an empty process mode reports that it is not
// available here and exits with 1.
struct StartupSlots {
  std::function<int()> run_autoconnect_watcher;
  std::function<int(const ModeChoice&)> run_keyboard_hook_helper;
  // Telemetry: the fatal report of the previous launch, the crash hook, and the report of a failed run.
  std::function<void()> replay_pending_fatal_report;
  std::function<void()> install_crash_hook;
  std::function<void(std::string_view message, Json value)> record_run_failure;
  // Commands whose registrations are not wired here yet.
  std::function<void(ipc::CommandRegistry&)> register_more_commands;
  // The application-wide listener of "app-ready".
  std::function<void(const platform::AppEvent&)> on_app_ready;
  SetupSlots setup;
};

inline constexpr std::string_view kMainAppMutex = "Local\\HalvornOrvelMainApp";

// Runs the process mode that the command line chooses and returns the process's exit code.
int run_process(int argc, char** argv, StartupSlots slots);

}  // namespace tovanta::app
