#pragma once
// Which of the four process modes the command line asks for. Decided before anything else happens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovanta::app {

inline constexpr std::string_view kWatcherSwitch = "--halvorn-watcher";
inline constexpr std::string_view kWatcherHelperSwitch = "--halvorn-watcher-helper";
inline constexpr std::string_view kKeyboardHookHelperSwitch = "--halv-keyboard-hook-helper";
inline constexpr std::string_view kAutoconnectRoomArgument = "--autoconnect-room";

enum class ProcessMode { watcher, watcher_helper, keyboard_hook_helper, main_app };

struct ModeChoice {
  ProcessMode mode = ProcessMode::main_app;
  // The keyboard-hook helper's ready-file path and parent process id.
  std::optional<std::string> ready_file;
  std::optional<std::uint32_t> parent_pid;
};

// `args` starts with the program path. The watcher switches count at any position (the watcher's first) except
// as the room code after "--autoconnect-room"; the keyboard-hook switch only as the first argument after the
// program path. Comparisons are exact.
ModeChoice choose_process_mode(const std::vector<std::string>& args);

// An optional "+" and decimal digits whose value fits in 32 unsigned bits; anything else (absent included) is none.
std::optional<std::uint32_t> parse_optional_u32(const std::optional<std::string>& text);

}  // namespace tovanta::app
