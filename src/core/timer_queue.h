#pragma once
// Pending timer callbacks ordered by deadline; shared by the system clock's timer thread and the fake clock.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace tovanta {

class TimerQueue {
 public:
  platform::TimerId add(platform::MonoTime deadline, std::function<void()> fire);
  bool cancel(platform::TimerId id);
  // Removes and returns the callbacks whose deadline is at or before `now`, earliest first.
  std::vector<std::function<void()>> take_due(platform::MonoTime now);
  std::optional<platform::MonoTime> next_deadline() const;
  std::size_t size() const;

 private:
  using Key = std::pair<platform::MonoTime, platform::TimerId>;
  mutable std::mutex mutex_;
  platform::TimerId next_id_ = 1;
  std::map<Key, std::function<void()>> timers_;
  std::map<platform::TimerId, platform::MonoTime> deadlines_;
};

}  // namespace tovanta
