#pragma once
// An asynchronous mutex (waiting tasks park instead of blocking their thread) and a notify that keeps one pending
// wake-up.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async/park.h"

namespace tovanta::async {

class AsyncMutex;

// Holds an AsyncMutex until destroyed.
class AsyncLockGuard {
 public:
  AsyncLockGuard(AsyncLockGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncLockGuard& operator=(AsyncLockGuard&& other) noexcept;
  AsyncLockGuard(const AsyncLockGuard&) = delete;
  AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
  ~AsyncLockGuard();

 private:
  friend class AsyncMutex;
  explicit AsyncLockGuard(AsyncMutex* mutex) : mutex_(mutex) {}
  AsyncMutex* mutex_;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits (in arrival order) until the mutex is free. Cancellation while waiting leaves it unlocked.
  asio::awaitable<AsyncLockGuard> lock();
  // Takes the mutex only when it is free right now.
  std::optional<AsyncLockGuard> try_lock();

 private:
  friend class AsyncLockGuard;
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<WakerPtr> waiters_;
};

class Notify {
 public:
  // Wakes one waiting task; with none waiting, the next call of notified() returns at once. Several notifications
  // without a waiter count as one.
  void notify_one();
  asio::awaitable<void> notified();

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::deque<WakerPtr> waiters_;
};

}  // namespace tovanta::async
