#pragma once
// The IPC commands of the web interface's log store, session log and debug reports.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/files.h"
#include "ipc/command_registry.h"
#include "platform/environment.h"
#include "platform/system_facts.h"

namespace tovanta::commands {

// The logging commands that touch files wait for the disk on this queue, one at a time, not on the UI thread.
inline constexpr std::string_view kLogFileQueue = "log-files";

// What the logging commands need beyond the managed LoggingState.
struct LoggingServices {
  std::shared_ptr<const platform::Environment> environment;  // the user's data folder (XDG variables, HOME)
  std::shared_ptr<const platform::SystemFacts> system;       // host, user and operating system of reports
  std::string app_identifier;                                // the application's folder under the data folder
  std::string app_version;
  // The page's file scope, for the paths a page names (a log file, an export, a report); refuses all unless given.
  FilePathAdmission admit_paths = [](std::string_view command, const std::vector<std::string>&) {
    return Status(fail(std::string(command) + ": no file scope"));
  };
};

// Registers the 20 logging commands: the store commands here, the session-log and debug-report commands of
// diagnostics.h. All are synchronous and take the managed LoggingState; those that touch files run on
// kLogFileQueue.
void register_logging_commands(ipc::CommandRegistry& commands, LoggingServices services);

}  // namespace tovanta::commands
