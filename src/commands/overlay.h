#pragma once
// The IPC commands of the student overlay that the application shell serves: check_pending_open_settings.

#include "ipc/command_registry.h"

namespace tovanta::commands {

// Registers check_pending_open_settings (sync): whether the overlay asked for the settings since the last check;
// the check clears the request.
void register_overlay_commands(ipc::CommandRegistry& commands);

}  // namespace tovanta::commands
