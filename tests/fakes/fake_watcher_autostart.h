#pragma once
// Autostart entries held in memory: each entry exists or not, and a test can make the next change fail.

#include <mutex>
#include <optional>
#include <string>

#include "autoconnect/watcher_autostart.h"

namespace tovanta::fakes {

class FakeWatcherAutostart final : public autoconnect::WatcherAutostart {
 public:
  bool run_entry = false;
  bool minute_task = false;
  std::optional<std::string> run_entry_failure;    // the text every change of the logon entry fails with
  std::optional<std::string> minute_task_failure;  // the same for the minute task
  std::optional<autoconnect::HelperLaunch> last_launch;

  Status add_run_entry(const autoconnect::HelperLaunch& launch) override {
    std::lock_guard lock(mutex_);
    if (run_entry_failure) return fail(*run_entry_failure);
    last_launch = launch;
    run_entry = true;
    return {};
  }
  Result<autoconnect::EntryChange> remove_run_entry() override {
    std::lock_guard lock(mutex_);
    if (run_entry_failure) return fail(*run_entry_failure);
    return std::exchange(run_entry, false) ? autoconnect::EntryChange::changed : autoconnect::EntryChange::skipped;
  }
  bool run_entry_exists() override {
    std::lock_guard lock(mutex_);
    return run_entry;
  }
  Result<autoconnect::EntryChange> add_minute_task(const autoconnect::HelperLaunch& launch) override {
    std::lock_guard lock(mutex_);
    if (minute_task_failure) return fail(*minute_task_failure);
    last_launch = launch;
    minute_task = true;
    return autoconnect::EntryChange::changed;
  }
  Result<autoconnect::EntryChange> remove_minute_task() override {
    std::lock_guard lock(mutex_);
    if (minute_task_failure) return fail(*minute_task_failure);
    return std::exchange(minute_task, false) ? autoconnect::EntryChange::changed : autoconnect::EntryChange::skipped;
  }
  bool minute_task_exists() override {
    std::lock_guard lock(mutex_);
    return minute_task;
  }

 private:
  std::mutex mutex_;
};

}  // namespace tovanta::fakes
