#pragma once
// The keyboard-hook helper's main side: the helper is a small executable of its own beside this program's (it must
// hold the keyboard within 2 s on a busy machine, which a second start of the whole application can miss) that
// holds the whole keyboard and reports through a small ready file that it does. This side starts, reuses and stops
// it; the helper's own side is in hook_helper_process.h.
//
// Threads: start_keyboard_hook_helper and stop_keyboard_hook_helper run on the calling command's runtime worker;
// the ready file is polled every 25 ms on the runtime's clock without holding the worker. The helper record is
// locked only to read, take or replace it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/result.h"
#include "input_blocker/hook_helper_process.h"
#include "input_blocker/keyboard.h"
#include "input_blocker/state.h"
#include "platform/child_process.h"

namespace tovanta::input_blocker {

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

}  // namespace tovanta::input_blocker
