#pragma once
// The IPC commands that show the session log and build debug reports.

#include <memory>

#include "commands/logging.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

// logging_get_log_path, logging_list_log_files, logging_read_log_file, logging_create_debug_report and
// logging_save_debug_report.
void register_diagnostics_commands(ipc::CommandRegistry& commands, std::shared_ptr<const LoggingServices> services);

}  // namespace tovanta::commands
