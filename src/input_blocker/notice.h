#pragma once
// The input-control notice (a message at the centre of every monitor for 2.6 s) and the focus row of the status
// windows, behind the commands input_blocker_show_notice, input_blocker_show_focus_indicator and
// input_blocker_hide_focus_indicator.
//
// Threads: the operations run on runtime workers; each notice has a thread of its own ("input-notice") that keeps
// its windows on top and closes them at the deadline, sleeping on the injected clock.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/result.h"
#include "core/thread.h"
#include "input_blocker/services.h"
#include "input_blocker/state.h"
#include "platform/app_handle.h"

namespace tovanta::input_blocker {

inline constexpr platform::Nanos kNoticeDuration = std::chrono::milliseconds(2600);
inline constexpr platform::Nanos kNoticeRaiseInterval = std::chrono::milliseconds(120);

// The notice threads of the process. shut_down() (at the end of the event loop, while the shell still exists)
// lets each thread close its windows after its current sleep and joins it.
class NoticeThreads {
 public:
  ~NoticeThreads() { shut_down(); }
  Status start(std::function<void(const std::atomic<bool>& stopping)> body);
  void shut_down();
  std::size_t running() const;

 private:
  struct Entry {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> threads_;
  std::atomic<bool> stopping_{false};
};

struct NoticeServices {
  BlockerServices blocker;
  std::shared_ptr<NoticeThreads> threads;
};

// The body of a notice thread: raises and shows `labels` every 120 ms until 2.6 s have passed, closes them, and
// empties `notice_labels` when it still names exactly these windows.
void input_control_notice_loop(platform::AppHandle& app, platform::Clock& clock, std::vector<std::string> labels,
                               std::shared_ptr<LabelList> notice_labels, const std::atomic<bool>& stopping);

async::Task<Status> show_notice(platform::AppHandle& app, const NoticeServices& services, InputBlockerState& state,
                                std::string message);
async::Task<Status> show_focus_indicator(platform::AppHandle& app, const BlockerServices& services,
                                         InputBlockerState& state, std::optional<std::string> label);
async::Task<Status> hide_focus_indicator(platform::AppHandle& app, const BlockerServices& services,
                                         InputBlockerState& state);

}  // namespace tovanta::input_blocker
