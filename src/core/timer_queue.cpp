/*
 * Keeps two maps in step under one mutex: timers_ sorts callbacks by deadline and id, and
 * deadlines_ finds the deadline for an id so that cancel can rebuild the key. Each change must
 * touch both. Callbacks are handed to the caller, not run here, so they execute without the lock.
 */
#include "core/timer_queue.h"

namespace tovanta {

platform::TimerId TimerQueue::add(platform::MonoTime deadline, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  const platform::TimerId id = next_id_++;
  // The id breaks ties: timers with equal deadlines stay distinct and come out in the order they
  // were added.
  timers_.emplace(Key{deadline, id}, std::move(fire));
  deadlines_.emplace(id, deadline);
  return id;
}

bool TimerQueue::cancel(platform::TimerId id) {
  // The callback is destroyed after the lock is released: destroying what it holds may cancel other timers.
  decltype(timers_)::node_type dropped;
  std::lock_guard lock(mutex_);
  const auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return false;
  dropped = timers_.extract(Key{it->second, id});
  deadlines_.erase(it);
  return true;
}

std::vector<std::function<void()>> TimerQueue::take_due(platform::MonoTime now) {
  std::lock_guard lock(mutex_);
  std::vector<std::function<void()>> due;
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto node = timers_.extract(timers_.begin());
    // The extracted node still owns its key, so the id remains readable after removal from
    // timers_.
    deadlines_.erase(node.key().second);
    due.push_back(std::move(node.mapped()));
  }
  return due;
}

std::optional<platform::MonoTime> TimerQueue::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

std::size_t TimerQueue::size() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace tovanta
