#pragma once
// The input blocker's one process-wide state, a managed state object created empty at start-up.
//
// Threads: the commands (runtime workers), the focus thread and the notice threads. The label lists, the shortcut
// list and the helper record each have a plain mutex of their own, held only to copy, read or replace the value,
// never across a wait; `current_options` is under an asynchronous mutex because the update command holds it across
// the awaits that build windows. The flags are atomics, read and written without a lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/sync.h"
#include "input_blocker/options.h"

namespace tovanta::input_blocker {

// A value behind a mutex of its own, reached only through a copy or a replacement.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Replaces the value with `value` only while it still equals `expected`; true when it did.
  bool replace_if_equal(const T& expected, T value) {
    std::lock_guard lock(mutex_);
    if (!(value_ == expected)) return false;
    value_ = std::move(value);
    return true;
  }
  // Runs `change` on the value under the lock (it must not wait).
  template <class F>
  auto modify(F change) {
    std::lock_guard lock(mutex_);
    return change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using LabelList = Guarded<std::vector<std::string>>;

// The running keyboard-hook helper process; defined where the helper is started.
struct HookHelperProcess;

struct InputBlockerState {
  // Labels of the open windows, in monitor order. Shared with the focus and notice threads.
  std::shared_ptr<LabelList> blocker_labels = std::make_shared<LabelList>();
  std::shared_ptr<LabelList> status_labels = std::make_shared<LabelList>();
  std::shared_ptr<LabelList> notice_labels = std::make_shared<LabelList>();

  // Keyboard blocking is in force; also the run flag of the focus thread.
  std::shared_ptr<std::atomic<bool>> keyboard_blocking = std::make_shared<std::atomic<bool>>(false);
  // A keyboard-hook helper was started and not stopped.
  std::shared_ptr<std::atomic<bool>> hook_helper_active = std::make_shared<std::atomic<bool>>(false);

  // The options currently applied; lock `options_mutex` to read or write them.
  async::AsyncMutex options_mutex;
  std::optional<InputBlockerOptions> current_options;

  Guarded<std::shared_ptr<HookHelperProcess>> hook_helper;
  // The shortcut texts registered for keyboard blocking.
  Guarded<std::vector<std::string>> blocking_shortcuts;

  // Input blocking is enabled: the answer of input_blocker_is_blocked.
  std::atomic<bool> blocked{false};
  // The open blocker windows show the lock-screen form; written only together with `blocker_labels`.
  std::atomic<bool> lock_screen_windows{false};
};

}  // namespace tovanta::input_blocker
