#pragma once
// The IPC commands of the quit-confirmation flow: acknowledge_quit_confirmation, cancel_quit,
// begin_quit_shutdown, confirm_quit and quit_app.

#include <memory>

#include "ipc/command_registry.h"
#include "logging/session_log.h"

namespace tovanta::commands {

struct QuitCommandServices {
  std::shared_ptr<logging::SessionLog> session_log;  // where a forced close writes its code
};

// Registers the five synchronous quit commands. The advancing ones find the managed QuitConfirmationState
// themselves: without it they log their line and do nothing else.
void register_quit_commands(ipc::CommandRegistry& commands, QuitCommandServices services);

}  // namespace tovanta::commands
