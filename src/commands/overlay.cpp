#include "commands/overlay.h"

#include "overlay/pending_open_settings_state.h"

namespace tovanta::commands {

void register_overlay_commands(ipc::CommandRegistry& commands) {
  commands.add_sync("check_pending_open_settings", ipc::params(ipc::state<overlay::PendingOpenSettingsState>()),
                    [](overlay::PendingOpenSettingsState& state) -> Result<bool> { return state.take(); });
}

}  // namespace tovanta::commands
