#pragma once
// The IPC commands of the web interface's log store, session log and debug reports.

#include <memory>
#include <string>

#include "ipc/command_registry.h"
#include "platform/environment.h"
#include "platform/system_facts.h"

namespace tovanta::commands {

// What the logging commands need beyond the managed LoggingState.
struct LoggingServices {
  std::shared_ptr<const platform::Environment> environment;  // the user's data folder (XDG variables, HOME)
  std::shared_ptr<const platform::SystemFacts> system;       // host, user and operating system of reports
  std::string app_identifier;                                // the application's folder under the data folder
  std::string app_version;
};

// Registers the 20 logging commands: the store commands here, the session-log and debug-report commands of
// diagnostics.h. All are synchronous and take the managed LoggingState.
void register_logging_commands(ipc::CommandRegistry& commands, LoggingServices services);

}  // namespace tovanta::commands
