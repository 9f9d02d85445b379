#pragma once
// The shell-opening commands: show an item in its folder, open a path (which starts a program by its path), open
// an outside link, and open a file or folder with its default program.

#include <memory>

#include "commands/files.h"
#include "ipc/command_registry.h"
#include "platform/desktop_opener.h"

namespace tovanta::commands {

struct ShellOpenServices {
  std::shared_ptr<platform::DesktopOpener> opener;
  CommandFailureRecorder record_failure = monitoring::ignore_command_failure;
};

// Registers the asynchronous commands shell_show_item_in_folder, shell_open_path and shell_open_external and the
// synchronous command open_file_with_default_app.
void register_shell_open_commands(ipc::CommandRegistry& commands, ShellOpenServices services);

}  // namespace tovanta::commands
