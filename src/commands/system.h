#pragma once
// The IPC commands of application, system and path facts, the hardware identifier, the restart and the update
// relaunch watcher.

#include <memory>

#include "ipc/command_registry.h"
#include "monitoring/record.h"
#include "platform/machine_identity.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "system/app_facts.h"

namespace tovanta::commands {

// How the update relaunch watcher is started: the hidden PowerShell script, or the POSIX shell script on systems
// without PowerShell.
enum class RelaunchScript { powershell, posix_shell };

struct SystemServices {
  system::AppFactsSources facts;
  std::shared_ptr<const platform::Processes> processes;
  std::shared_ptr<platform::ProcessRunner> runner;
  std::shared_ptr<const platform::MachineIdentity> machine;
  RelaunchScript relaunch = RelaunchScript::posix_shell;
  monitoring::CommandFailureRecorder record_failure = monitoring::ignore_command_failure;
};

// Registers the synchronous commands get_app_info, get_system_info, get_app_paths, get_path, get_current_dir,
// get_arch, get_platform, get_env_var, restart_app, clear_web_cache, initial_setup_get_hardware_id and
// start_update_relaunch_watcher.
void register_system_commands(ipc::CommandRegistry& commands, SystemServices services);

}  // namespace tovanta::commands
