#pragma once
// The keyboard-hook helper's own side: its command line, its ready file and its body. Kept apart from the rest of
// the input blocker so that the small helper executable links this and the keyboard grab, and nothing else.
//
// Threads: one, the helper process's main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_grab.h"

namespace tovanta::input_blocker {

inline constexpr std::string_view kHookHelperSwitch = "--halv-keyboard-hook-helper";
// The helper executable's file name; it is installed beside the application's executable.
inline constexpr std::string_view kHookHelperExecutable = "tovanta-keyboard-helper";

struct HookHelperArguments {
  std::optional<std::string> ready_file;
  std::optional<std::uint32_t> parent_pid;
};

// `args` starts with the program path; none unless the first argument after it is the switch (exactly). The ready
// file and the parent's id follow; a parent id that is not a decimal 32-bit number counts as absent.
std::optional<HookHelperArguments> hook_helper_arguments(const std::vector<std::string>& args);

// An optional "+" and decimal digits whose value fits in 32 unsigned bits; anything else (absent included) is none.
std::optional<std::uint32_t> parse_optional_u32(const std::optional<std::string>& text);

// Writes "ok" or "err:{error}" whole as the ready file, through "{path}.tmp" and a rename, so the main side never
// reads a half-written text; without a path nothing is written.
void write_hook_ready_file(const std::optional<std::string>& path, const std::optional<std::string>& error);

// The helper process's body: takes the keyboard, reports it, and holds it until the parent process ends (forever
// without one). 1 when the keyboard cannot be taken, 0 otherwise.
int run_keyboard_hook_helper(platform::KeyboardGrab& grab, const std::optional<std::string>& ready_path,
                             std::optional<std::uint32_t> parent,
                             const std::function<void(std::string_view)>& write_stdout);

}  // namespace tovanta::input_blocker
