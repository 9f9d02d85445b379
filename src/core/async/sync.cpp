#include "core/async/sync.h"

namespace tovanta::async {

AsyncLockGuard& AsyncLockGuard::operator=(AsyncLockGuard&& other) noexcept {
  if (this != &other) {
    if (mutex_) mutex_->unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncLockGuard::~AsyncLockGuard() {
  if (mutex_) mutex_->unlock();
}

asio::awaitable<AsyncLockGuard> AsyncMutex::lock() {
  // Ownership is handed over by the waker: a waiter that is woken owns the mutex.
  co_await park([this](WakerPtr waker) {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      if (waker->wake()) locked_ = true;
    } else {
      waiters_.push_back(std::move(waker));
    }
  });
  co_return AsyncLockGuard(this);
}

std::optional<AsyncLockGuard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return AsyncLockGuard(this);
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    WakerPtr next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->wake()) return;  // still locked, now by `next`
  }
  locked_ = false;
}

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    WakerPtr next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->wake()) return;
  }
  pending_ = true;
}

asio::awaitable<void> Notify::notified() {
  co_await park([this](WakerPtr waker) {
    std::lock_guard lock(mutex_);
    if (pending_) {
      if (waker->wake()) pending_ = false;
    } else {
      std::erase_if(waiters_, [](const WakerPtr& w) { return w->done(); });
      // A waiter whose wait is cancelled (a time-out around it) leaves at once: kept, it would hold its executor
      // until the next notification, which may come after the runtime has gone.
      waker->on_cancel([this, gone = std::weak_ptr<Waker>(waker)] {
        std::lock_guard lock(mutex_);
        std::erase_if(waiters_, [&](const WakerPtr& w) { return w == gone.lock() || w->done(); });
      });
      waiters_.push_back(std::move(waker));
    }
  });
}

}  // namespace tovanta::async
