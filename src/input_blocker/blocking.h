#pragma once
// Locking and releasing the input: the commands input_blocker_enable, input_blocker_update_options and
// input_blocker_disable, with what each rolls back when a step fails.
//
// Threads: runtime workers. Window work goes to the UI thread; update_options holds the options lock from its merge
// to its end, and the other operations wait for it.

#include <optional>

#include "core/async/runtime.h"
#include "core/result.h"
#include "input_blocker/keyboard.h"
#include "input_blocker/options.h"
#include "input_blocker/state.h"

namespace tovanta::input_blocker {

// A partial change of the stored options: what is absent keeps its stored value.
struct OptionsUpdate {
  std::optional<bool> block_touch;
  std::optional<bool> block_mouse;
  std::optional<bool> block_keyboard;
  std::optional<bool> focus_mode;
  std::optional<bool> lock_screen;
  std::optional<LocaleTexts> locale_texts;
};

InputBlockerOptions merge_options(InputBlockerOptions stored, const OptionsUpdate& update);

// The context is taken by value: the task outlives the caller's statement. Disable tears down whenever anything of
// a block is left (the flag, keyboard blocking, a helper, windows or stored options), not only while `blocked` is
// set, so a release never leaves the keyboard held.

async::Task<Status> enable_blocking(KeyboardContext context, InputBlockerState& state, InputBlockerOptions options);
async::Task<Status> update_blocking_options(KeyboardContext context, InputBlockerState& state, OptionsUpdate update);
async::Task<Status> disable_blocking(KeyboardContext context, InputBlockerState& state);

}  // namespace tovanta::input_blocker
