#pragma once
// The keyboard-hook helper: a second copy of this program that holds the whole keyboard and reports through a
// small ready file that it does. The main side starts, reuses and stops it; the helper side is the body of the
// helper's process mode.
//
// Threads: start_keyboard_hook_helper and stop_keyboard_hook_helper run on the calling command's runtime worker;
// the ready file is polled every 25 ms on the runtime's clock without holding the worker. The helper record is
// locked only to read, take or replace it. run_keyboard_hook_helper runs on the helper process's main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/result.h"
#include "input_blocker/keyboard.h"
#include "input_blocker/state.h"
#include "platform/child_process.h"
#include "platform/keyboard_grab.h"

namespace tovanta::input_blocker {

inline constexpr std::string_view kHookHelperSwitch = "--halv-keyboard-hook-helper";
inline constexpr platform::Nanos kReadyPollInterval = std::chrono::milliseconds(25);
inline constexpr platform::Nanos kReadyTimeout = std::chrono::seconds(2);

struct HookHelperProcess {
  std::unique_ptr<platform::ChildProcess> child;
};

// "exit code: N" (hexadecimal with "0x" for codes with the top bit of 32 set), or "signal: N (SIGNAME)".
std::string exit_status_text(const platform::ChildExit& exit);

// "halvorn_keyboard_hook_ready_{process id}_{nanos}.txt"
std::string ready_file_name(std::uint32_t process_id, std::string_view nanos);

// Ensures a helper that holds the keyboard runs: a live recorded helper is reused; otherwise a new one is started
// and its ready file awaited for 2 s.
async::Task<Status> start_keyboard_hook_helper(const KeyboardContext& context, InputBlockerState& state);
// Kills and reaps the recorded helper, if any.
void stop_keyboard_hook_helper(InputBlockerState& state);

// The helper side. Writes "ok" or "err:{error}" whole as the ready file, through "{path}.tmp" and a rename, so the
// main side never reads a half-written text; without a path nothing is written.
void write_hook_ready_file(const std::optional<std::string>& path, const std::optional<std::string>& error);

// The helper process's body: takes the keyboard, reports it, and holds it until the parent process ends (forever
// without one). 1 when the keyboard cannot be taken, 0 otherwise.
int run_keyboard_hook_helper(platform::KeyboardGrab& grab, const std::optional<std::string>& ready_path,
                             std::optional<std::uint32_t> parent,
                             const std::function<void(std::string_view)>& write_stdout);

}  // namespace tovanta::input_blocker
