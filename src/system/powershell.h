#pragma once
// The PowerShell scripts of the device status and the update relaunch, and the exact command lines that start
// them hidden. Values enter a script only inside single-quoted literals, escaped by escape_single_quoted.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process_runner.h"

namespace tovanta::system {

inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;

// The text to place between single quotes: every quote doubled. PowerShell takes the typographic single quotes
// U+2018, U+2019, U+201A and U+201B for "'" too, so they are doubled as well (a doubled one stands for itself);
// otherwise a folder name holding one would end the literal early.
std::string escape_single_quoted(std::string_view value);

// Lists the process names of every process with a titled main window, without repeats.
std::string running_apps_script();

// Prints the Base64 text of a `size` by `size` PNG of the executable's associated icon, or nothing.
std::string icon_script(std::string_view executable_path, int size = 48);

// "powershell -WindowStyle Hidden -Command <script>" without a console window.
platform::ProcessCommand hidden_script_command(std::string script);

// The update relaunch watcher: waits for `process_id` and the installer to end, then starts the executable again.
std::string relaunch_script(std::string_view log_path, std::uint32_t process_id, std::string_view executable_path);

// "powershell.exe -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand <UTF-16LE Base64>",
// without a console window and in its own process group.
platform::ProcessCommand encoded_script_command(std::string_view script);

}  // namespace tovanta::system
