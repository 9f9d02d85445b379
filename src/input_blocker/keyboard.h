#pragma once
// Keyboard blocking: the blocking shortcuts, the keyboard-hook helper and the focus thread, switched on and off
// together.
//
// Threads: the operations run on the calling command's runtime worker. The shortcut list is locked for the whole of
// a registration or unregistration. The focus thread ("input-focus") copies the label lists, posts one UI job per
// pass and sleeps 100 ms on the injected clock; it never waits for the UI thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/async/runtime.h"
#include "core/result.h"
#include "core/thread.h"
#include "input_blocker/services.h"
#include "input_blocker/state.h"
#include "platform/app_handle.h"
#include "platform/child_process.h"
#include "platform/global_shortcuts.h"

namespace tovanta::input_blocker {

inline constexpr platform::Nanos kFocusInterval = std::chrono::milliseconds(100);

// The 31 blocking shortcuts, in registration order.
const std::vector<std::string_view>& blocking_shortcut_texts();

// The focus thread of the process. Its run flag is the state's `keyboard_blocking`.
class FocusThread {
 public:
  FocusThread() = default;
  FocusThread(const FocusThread&) = delete;
  FocusThread& operator=(const FocusThread&) = delete;
  ~FocusThread() { join(); }

  // Does nothing while `keyboard_blocking` is set (the thread runs). Otherwise a thread still finishing its last
  // pass is joined first, so that at most one runs, then the flag is set and a new thread started.
  void start(platform::AppHandle& app, const BlockerServices& services, InputBlockerState& state);
  // Waits for a thread whose flag was cleared to end (at most one pass).
  void join();
  // A thread was started and has not ended.
  bool running() const { return *running_; }

 private:
  std::mutex mutex_;
  NamedThread thread_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

// One pass of the focus loop, on the UI thread: raises and shows the first blocker window and gives it the focus
// when it lacks it; raises and shows the status windows. Missing windows are skipped.
void focus_pass(platform::AppHandle& app, const std::vector<std::string>& blocker_labels,
                const std::vector<std::string>& status_labels);

struct KeyboardServices {
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;
  std::shared_ptr<platform::ChildSpawner> spawner;
  std::shared_ptr<FocusThread> focus;
};

// What keyboard blocking needs: the blocker's own services, the runtime it waits on, the keyboard's services.
struct KeyboardContext {
  platform::AppHandle& app;
  async::Runtime& runtime;
  const BlockerServices& blocker;
  const KeyboardServices& keyboard;
};

void register_blocking_shortcuts(const KeyboardContext& context, InputBlockerState& state);
void unregister_blocking_shortcuts(const KeyboardContext& context, InputBlockerState& state);
void start_focus_thread(const KeyboardContext& context, InputBlockerState& state);

// Switches keyboard blocking when `old_on` and `new_on` differ; a helper that fails leaves no shortcut.
async::Task<Status> set_keyboard_blocking(const KeyboardContext& context, InputBlockerState& state, bool old_on,
                                          bool new_on);

// Switches keyboard blocking off: the focus thread told to end, the helper stopped, the shortcuts unregistered.
void stop_keyboard_blocking(const KeyboardContext& context, InputBlockerState& state);

// Switches keyboard blocking off whatever the options say and waits for the focus thread (the end of the
// process).
void switch_off_keyboard_blocking(const KeyboardContext& context, InputBlockerState& state);

}  // namespace tovanta::input_blocker
