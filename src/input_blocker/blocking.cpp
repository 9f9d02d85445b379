/*
 * Turns a set of options into windows and keyboard blocking, and takes both down again. Enabling
 * and updating first store the options, then enumerate the monitors and build the blocker and
 * status windows, and only then touch the keyboard, whose start runs in the order shortcuts, hook
 * helper, focus thread. The stored options, the two label lists and the `blocked` flag in the
 * shared state tell later calls what there is to change or undo. Releasing goes the other way:
 * keyboard first, then windows, then the stored state.
 */
#include "input_blocker/blocking.h"

#include <fmt/format.h>

#include <utility>

#include "input_blocker/hook_helper.h"
#include "input_blocker/pages.h"
#include "input_blocker/windows.h"

namespace tovanta::input_blocker {

namespace {

// The blocker and then the status windows for `options` on `monitors`; the first error.
async::Task<Status> build_windows_for(const KeyboardContext& context, InputBlockerState& state,
                                      const std::vector<platform::Monitor>& monitors,
                                      const InputBlockerOptions& options) {
  // The status windows are attempted only once the blocker windows exist. Nothing built so far is
  // removed here when a step fails; the error goes straight to the caller.
  if (auto made = co_await create_blocker_windows(context.app, context.blocker, state, monitors, options,
                                                  blocking_status_text(options));
      !made) {
    co_return made;
  }
  co_return co_await create_blocker_status_windows(context.app, context.blocker, state, monitors, options);
}

// Puts the windows of the previous options back, errors ignored (the roll-back of a failed keyboard switch).
async::Task<> rebuild_previous_windows(const KeyboardContext& context, InputBlockerState& state,
                                       const InputBlockerOptions& previous) {
  auto monitors = co_await enumerate_monitors(context.app);
  // Without a monitor list there is nothing to build on, so the windows stay as the failed switch
  // left them.
  if (!monitors) co_return;
  (void)co_await create_blocker_windows(context.app, context.blocker, state, *monitors, previous,
                                        blocking_status_text(previous));
  (void)co_await create_blocker_status_windows(context.app, context.blocker, state, *monitors, previous);
}

// After the block's windows were closed: no labels, not the lock-screen form, no options, not blocked.
async::Task<> forget_block(InputBlockerState& state) {
  // The lock-screen mark is cleared inside the same modify call as the labels, because it
  // describes the windows those labels name.
  state.blocker_labels->modify([&state](std::vector<std::string>& labels) {
    labels.clear();
    state.lock_screen_windows = false;
  });
  state.status_labels->set({});
  {
    // Takes the options lock itself, so a caller must have let go of it first; both callers lock
    // it only in an inner scope that has ended by then.
    auto guard = co_await state.options_mutex.lock();
    state.current_options.reset();
  }
  state.blocked = false;
}

// Undoes a partly done enable: keyboard blocking off, every blocker and status window closed, no options, not
// blocked. Never fails.
async::Task<> cleanup_after_keyboard_hook_failure(const KeyboardContext& context, InputBlockerState& state) {
  context.blocker.write_stdout("[InputBlocker] Cleaning up after keyboard hook start failure\n");
  stop_keyboard_blocking(context, state);
  // These are copies: closing suspends the task, and the lists themselves are emptied only
  // afterwards, in forget_block.
  const auto blockers = state.blocker_labels->get();
  const auto statuses = state.status_labels->get();
  (void)co_await close_windows(context.app, blockers);
  (void)co_await close_windows(context.app, statuses);
  co_await forget_block(state);
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Each test asks whether a value is present, not whether it is true. With stored block_mouse true,
// an update holding false gives false, while an update without the field leaves true. Locale texts
// can be replaced this way but not removed, since an absent value means "keep".
InputBlockerOptions merge_options(InputBlockerOptions stored, const OptionsUpdate& update) {
  if (update.block_touch) stored.block_touch = *update.block_touch;
  if (update.block_mouse) stored.block_mouse = *update.block_mouse;
  if (update.block_keyboard) stored.block_keyboard = *update.block_keyboard;
  if (update.focus_mode) stored.focus_mode = *update.focus_mode;
  if (update.lock_screen) stored.lock_screen = *update.lock_screen;
  if (update.locale_texts) stored.locale_texts = update.locale_texts;
  return stored;
}

async::Task<Status> enable_blocking(KeyboardContext context, InputBlockerState& state, InputBlockerOptions options) {
  const auto& write = context.blocker.write_stdout;
  write(fmt::format("[InputBlocker] Enable: touch={}, mouse={}, keyboard={}, focusMode={}, lockScreen={}\n",
                    flag(options.block_touch), flag(options.block_mouse), flag(options.block_keyboard),
                    flag(options.focus_mode), flag(options.lock_screen)));
  std::optional<InputBlockerOptions> previous;
  {
    auto guard = co_await state.options_mutex.lock();
    // The new options are stored before any window exists, and the old ones are kept for the
    // comparison and roll-back below. The lock covers just this swap, not the window work.
    previous = std::exchange(state.current_options, options);
  }
  const bool old_keyboard = previous && wants_keyboard_blocking(*previous);

  if (!state.blocked) {
    auto monitors = co_await enumerate_monitors(context.app);
    if (!monitors) co_return fail(monitors.error());
    if (auto made = co_await build_windows_for(context, state, *monitors, options); !made) co_return made;
    if (wants_keyboard_blocking(options)) {
      // The focus thread comes last because starting it is what sets the keyboard_blocking flag; a
      // helper that fails to start therefore never gets that far, and the cleanup closes the
      // windows built above.
      register_blocking_shortcuts(context, state);
      if (auto started = co_await start_keyboard_hook_helper(context, state); !started) {
        co_await cleanup_after_keyboard_hook_failure(context, state);
        co_return started;
      }
      start_focus_thread(context, state);
    }
    // Set only after every step succeeded, so an enable that failed on the way leaves it false and
    // the next one takes this full path again.
    state.blocked = true;
    write(fmt::format("[InputBlocker] Input blocking enabled on {} monitor(s)\n", monitors->size()));
    co_return Status{};
  }

  write("[InputBlocker] Already blocked, updating options only\n");
  auto monitors = co_await enumerate_monitors(context.app);
  if (!monitors) co_return fail(monitors.error());
  if (auto made = co_await build_windows_for(context, state, *monitors, options); !made) co_return made;
  // This can fail only when the keyboard goes from off to on, as the other cases return success.
  // The windows already show the new options by then, so they are rebuilt from the previous ones
  // before the previous options are stored again.
  if (auto switched = co_await set_keyboard_blocking(context, state, old_keyboard, wants_keyboard_blocking(options));
      !switched) {
    if (previous) {
      co_await rebuild_previous_windows(context, state, *previous);
      auto guard = co_await state.options_mutex.lock();
      state.current_options = previous;
    }
    // set_keyboard_blocking has already emptied the shortcut list on its failure path, so this
    // call normally finds nothing left to release.
    unregister_blocking_shortcuts(context, state);
    co_return switched;
  }
  co_return Status{};
}

async::Task<Status> update_blocking_options(KeyboardContext context, InputBlockerState& state, OptionsUpdate update) {
  const auto& write = context.blocker.write_stdout;
  write("[InputBlocker] Update options\n");
  // Held across every suspension down to the return, so no other operation can read or replace the
  // options between the merge and a possible roll-back.
  auto guard = co_await state.options_mutex.lock();
  if (!state.current_options) {
    write("[InputBlocker] No options to update (not blocked)\n");
    co_return Status{};
  }
  // A copy, because the next assignment overwrites the stored value and the roll-back needs the
  // old one.
  const InputBlockerOptions previous = *state.current_options;
  const bool old_keyboard = wants_keyboard_blocking(previous);
  state.current_options = merge_options(previous, update);
  const InputBlockerOptions merged = *state.current_options;

  auto monitors = co_await enumerate_monitors(context.app);
  if (!monitors) co_return fail(monitors.error());
  if (auto made = co_await build_windows_for(context, state, *monitors, merged); !made) co_return made;

  const bool new_keyboard = wants_keyboard_blocking(merged);
  // Only a change of the keyboard setting acts here. If it was on and stays on, the running
  // helper, shortcuts and focus thread carry on untouched while the windows alone are rebuilt.
  if (new_keyboard && !old_keyboard) {
    register_blocking_shortcuts(context, state);
    if (auto started = co_await start_keyboard_hook_helper(context, state); !started) {
      co_await rebuild_previous_windows(context, state, previous);
      // Written directly, without locking, because `guard` still holds the options lock.
      state.current_options = previous;
      unregister_blocking_shortcuts(context, state);
      co_return started;
    }
    start_focus_thread(context, state);
  } else if (!new_keyboard && old_keyboard) {
    stop_keyboard_blocking(context, state);
  }
  write("[InputBlocker] Options updated\n");
  co_return Status{};
}

async::Task<Status> disable_blocking(KeyboardContext context, InputBlockerState& state) {
  const auto& write = context.blocker.write_stdout;
  write("[InputBlocker] Disable\n");
  bool options_stored = false;
  {
    auto guard = co_await state.options_mutex.lock();
    options_stored = state.current_options.has_value();
  }
  // Not only `blocked`: options stored by the focus indicator or by an enable that failed part-way can have
  // switched the keyboard blocking or windows on, and those must not outlive a release.
  const bool anything = state.blocked || *state.keyboard_blocking || *state.hook_helper_active ||
                        !state.blocker_labels->get().empty() || !state.status_labels->get().empty() || options_stored;
  if (!anything) {
    write("[InputBlocker] Not blocked, nothing to do\n");
    co_return Status{};
  }
  // The keyboard is let go before any window is closed, so an error while closing cannot keep it
  // held.
  stop_keyboard_blocking(context, state);
  const auto blockers = state.blocker_labels->get();
  const auto statuses = state.status_labels->get();
  // An early return here skips forget_block: the labels, options and `blocked` flag remain, so a
  // repeated disable still finds something to do and tries the windows again.
  if (auto closed = co_await close_windows(context.app, blockers); !closed) co_return closed;
  if (auto closed = co_await close_windows(context.app, statuses); !closed) co_return closed;
  co_await forget_block(state);
  write("[InputBlocker] Input blocking disabled\n");
  co_return Status{};
}

}  // namespace tovanta::input_blocker
