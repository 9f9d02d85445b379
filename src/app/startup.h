#pragma once
// The process entry: chooses the process mode from the command line and runs it. The main application takes the
// main-application lock, sets up the web view runtime, loads environment files, builds the configuration and the
// shell with its managed states, commands and setup step, and runs the event loop.

#include <functional>
#include <string_view>

#include "app/process_mode.h"
#include "autoconnect/watcher_process.h"
#include "ipc/command_registry.h"

namespace tovanta::app {

// Commands that other areas have not built yet: an empty registration is skipped.
struct StartupSlots {
  // Commands whose registrations are not wired here yet.
  std::function<void(ipc::CommandRegistry&)> register_more_commands;
};

inline constexpr std::string_view kMainAppMutex = autoconnect::kMainAppMutexName;

// Runs the process mode that the command line chooses and returns the process's exit code.
int run_process(int argc, char** argv, StartupSlots slots);

}  // namespace tovanta::app
