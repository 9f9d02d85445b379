/*
 * Supplies wall-clock and monotonic time and runs timer callbacks on a thread of its own.
 * call_at() puts the callback in a queue and notifies that thread, which takes out the due
 * callbacks, runs them one after another, then waits for the next deadline or a notification. A
 * slow callback therefore delays those behind it.
 */
#include "platform/linux/system_clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/thread.h"
#include "core/timer_queue.h"
#include "platform/clock.h"

namespace tovanta::platform {
namespace {

// Real time; timer callbacks run on one "clock-timers" thread that sleeps until the earliest deadline.
class SystemClock final : public Clock {
 public:
  SystemClock() {
    auto thread = spawn_thread("clock-timers", kDefaultStackSize, [this] { run(); });
    if (thread) thread_ = std::move(*thread);
  }
  ~SystemClock() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the change cannot fall between the thread's check of the flag
      // and its wait.
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::int64_t unix_time_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t unix_time_ns() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Timer deadlines use this clock, so setting the system time does not move them.
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Nanos duration) override { std::this_thread::sleep_for(duration); }

  TimerId call_at(MonoTime deadline, std::function<void()> fire) override {
    const TimerId id = timers_.add(deadline, std::move(fire));
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
    return id;
  }
  bool cancel(TimerId id) override { return timers_.cancel(id); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // Callbacks run without the mutex because call_at() takes it: a callback that adds a timer
      // would otherwise deadlock.
      lock.unlock();
      for (auto& fire : timers_.take_due(now())) fire();
      const auto next = timers_.next_deadline();
      lock.lock();
      // The flag may have been set while callbacks ran, and that notification is already past;
      // waiting now could block the join.
      if (stopping_) break;
      // A timer added between next_deadline() and here notifies under the same mutex, so it is not missed.
      if (next)
        changed_.wait_until(lock, *next);
      else
        changed_.wait(lock);
    }
  }

  TimerQueue timers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  NamedThread thread_;
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

}  // namespace tovanta::platform
