#pragma once
// Which of the four process modes the command line asks for. Decided before anything else happens. The keyboard-hook
// helper mode is the helper's former home, kept for a start of the whole executable in that mode (the helper has
// its own small executable now).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_blocker/hook_helper_process.h"

namespace tovanta::app {

inline constexpr std::string_view kWatcherSwitch = "--halvorn-watcher";
inline constexpr std::string_view kWatcherHelperSwitch = "--halvorn-watcher-helper";
inline constexpr std::string_view kKeyboardHookHelperSwitch = input_blocker::kHookHelperSwitch;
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

using input_blocker::parse_optional_u32;

}  // namespace tovanta::app
