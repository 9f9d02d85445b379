/*
 * Switches keyboard blocking on and off on the main side, joining three parts: registered
 * shortcuts, the hook helper and a thread that keeps the blocker windows in front. The shared
 * keyboard_blocking flag is set when the focus thread starts, and clearing it is what ends the
 * thread. Shortcuts that were actually registered are listed in the state, so that exactly those
 * are released later.
 */
#include "input_blocker/keyboard.h"

#include <fmt/format.h>

#include <utility>

#include "input_blocker/hook_helper.h"

namespace tovanta::input_blocker {

// Built once and shared by reference. Registering stores these texts, and unregistering parses
// them again to get the same accelerators.
const std::vector<std::string_view>& blocking_shortcut_texts() {
  static const std::vector<std::string_view> texts = {
      "F1",
      "F2",
      "F3",
      "F4",
      "F5",
      "F6",
      "F7",
      "F8",
      "F9",
      "F10",
      "F11",
      "F12",
      "CommandOrControl+A",
      "CommandOrControl+C",
      "CommandOrControl+V",
      "CommandOrControl+X",
      "CommandOrControl+Z",
      "CommandOrControl+Y",
      "CommandOrControl+S",
      "CommandOrControl+O",
      "CommandOrControl+N",
      "CommandOrControl+W",
      "CommandOrControl+Q",
      "CommandOrControl+P",
      "CommandOrControl+F",
      "CommandOrControl+R",
      "CommandOrControl+T",
      "CommandOrControl+Tab",
      "Alt+Tab",
      "Alt+F4",
      "Alt+Escape",
  };
  return texts;
}

void focus_pass(platform::AppHandle& app, const std::vector<std::string>& blocker_labels,
                const std::vector<std::string>& status_labels) {
  // Only the blocker of monitor 0 takes the focus; the others are left as they are.
  if (!blocker_labels.empty()) {
    // A label may name a window that has been closed since the list was read; the lookup then
    // yields nothing and the window is skipped.
    if (auto window = app.window(blocker_labels.front())) {
      window->set_always_on_top(true);
      window->show();
      // Focus is requested only when it was lost, so the repeated passes do not ask for it over
      // and over.
      if (!window->is_focused()) window->set_focus();
    }
  }
  for (const auto& label : status_labels) {
    if (auto window = app.window(label)) {
      window->set_always_on_top(true);
      window->show();
    }
  }
}

void FocusThread::start(platform::AppHandle& app, const BlockerServices& services, InputBlockerState& state) {
  std::lock_guard lock(mutex_);
  // The flag doubles as the "already running" mark, so a second start while blocking is on changes
  // nothing.
  if (*state.keyboard_blocking) return;
  // A thread stopped a moment ago may still be in its last sleep; it sees the cleared flag and ends.
  if (thread_.joinable()) thread_.join();
  *state.keyboard_blocking = true;
  *running_ = true;
  // The thread copies the handles to the flag and label lists and does not refer to `state`
  // itself. `app` is captured by reference and must outlive the thread.
  auto thread =
      spawn_thread("input-focus", kDefaultStackSize,
                   [&app, clock = services.clock, write = services.write_stdout, run = state.keyboard_blocking,
                    blockers = state.blocker_labels, statuses = state.status_labels, running = running_] {
                     write("[InputBlocker] Focus thread started\n");
                     while (*run) {
                       // The labels are read anew on every pass, so windows rebuilt by an options
                       // change are picked up by the next one. The window work itself is posted to
                       // the UI thread.
                       app.post_to_ui([&app, blocker_labels = blockers->get(), status_labels = statuses->get()] {
                         focus_pass(app, blocker_labels, status_labels);
                       });
                       // The flag is checked only between sleeps, so after it is cleared the
                       // thread can take up to one interval to end.
                       clock->sleep_for(kFocusInterval);
                     }
                     write("[InputBlocker] Focus thread stopped\n");
                     *running = false;
                   });
  if (thread) {
    thread_ = std::move(*thread);
  } else {
    *running_ = false;
  }
}

// Only waits: the keyboard_blocking flag must be cleared beforehand, or the loop never ends and
// neither does this call.
void FocusThread::join() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

void register_blocking_shortcuts(const KeyboardContext& context, InputBlockerState& state) {
  const auto& write = context.blocker.write_stdout;
  write("[InputBlocker] Registering keyboard blocking shortcuts...\n");
  state.blocking_shortcuts.modify([&](std::vector<std::string>& registered) {
    for (const auto text : blocking_shortcut_texts()) {
      auto accelerator = platform::parse_accelerator(text);
      // A text that does not parse is skipped, and a refused shortcut is logged; neither stops the
      // rest from being registered.
      if (!accelerator) continue;
      if (auto done = context.keyboard.shortcuts->register_shortcut(*accelerator); done) {
        // Only successes are recorded, which keeps the later release away from shortcuts this call
        // did not obtain.
        registered.emplace_back(text);
      } else {
        write(fmt::format("[InputBlocker] Could not register {}: {}\n", text, done.error()));
      }
    }
    write(fmt::format("[InputBlocker] Registered {} keyboard shortcuts\n", registered.size()));
  });
}

void unregister_blocking_shortcuts(const KeyboardContext& context, InputBlockerState& state) {
  const auto& write = context.blocker.write_stdout;
  write("[InputBlocker] Unregistering keyboard blocking shortcuts...\n");
  state.blocking_shortcuts.modify([&](std::vector<std::string>& registered) {
    for (const auto& text : registered) {
      if (auto accelerator = platform::parse_accelerator(text))
        (void)context.keyboard.shortcuts->unregister_shortcut(*accelerator);
    }
    // Emptying the list makes a repeated call harmless, as it then has nothing to release.
    registered.clear();
    write("[InputBlocker] All keyboard shortcuts unregistered\n");
  });
}

void start_focus_thread(const KeyboardContext& context, InputBlockerState& state) {
  context.keyboard.focus->start(context.app, context.blocker, state);
}

async::Task<Status> set_keyboard_blocking(const KeyboardContext& context, InputBlockerState& state, bool old_on,
                                          bool new_on) {
  // No change means no work, so a helper that is already running is not restarted.
  if (old_on == new_on) co_return Status{};
  if (new_on) {
    register_blocking_shortcuts(context, state);
    if (auto started = co_await start_keyboard_hook_helper(context, state); !started) {
      // Only the shortcuts need undoing, because start_keyboard_hook_helper ends its own child
      // when the answer is an error or does not come.
      unregister_blocking_shortcuts(context, state);
      co_return started;
    }
    start_focus_thread(context, state);
    co_return Status{};
  }
  stop_keyboard_blocking(context, state);
  co_return Status{};
}

// The flag is cleared first so that the focus thread stops pulling the windows forward while the
// rest is taken down. The thread is not waited for; a later start joins it if it is still in its
// last sleep.
void stop_keyboard_blocking(const KeyboardContext& context, InputBlockerState& state) {
  *state.keyboard_blocking = false;
  stop_keyboard_hook_helper(state);
  unregister_blocking_shortcuts(context, state);
}

// Unlike stop_keyboard_blocking, this returns only once the focus thread has ended, and it skips
// the release pass when no shortcut is recorded.
void switch_off_keyboard_blocking(const KeyboardContext& context, InputBlockerState& state) {
  *state.keyboard_blocking = false;
  stop_keyboard_hook_helper(state);
  if (!state.blocking_shortcuts.get().empty()) unregister_blocking_shortcuts(context, state);
  // Must follow the clearing of the flag above, since the join waits for the loop to see it.
  context.keyboard.focus->join();
}

}  // namespace tovanta::input_blocker
