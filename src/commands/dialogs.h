#pragma once
// The dialog commands: a file-open dialog owned by a window of the application, a Yes/No question box and a
// message box. Each shows its dialog on the UI thread and awaits the answer without holding a worker thread.

#include <memory>

#include "ipc/command_registry.h"
#include "platform/dialogs.h"

namespace tovanta::commands {

// Registers the asynchronous commands open_file_dialog_with_owner, show_confirm_dialog and show_message_box.
void register_dialog_commands(ipc::CommandRegistry& commands, std::shared_ptr<platform::Dialogs> dialogs);

}  // namespace tovanta::commands
