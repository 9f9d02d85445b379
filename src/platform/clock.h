#pragma once
// Wall clock, monotonic clock, sleeping and timer callbacks. Everything that waits for time goes through a Clock so
// that tests can run on fake time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tovanta::platform {

using MonoTime = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;
using TimerId = std::uint64_t;

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since the Unix epoch.
  virtual std::int64_t unix_time_ms() const = 0;
  // Nanoseconds since the Unix epoch, as precise as the clock reads; by default the milliseconds scaled.
  virtual std::int64_t unix_time_ns() const { return unix_time_ms() * 1'000'000; }
  // Monotonic time; only differences are meaningful.
  virtual MonoTime now() const = 0;
  // Blocks the calling thread until `duration` of this clock's time has passed. For dedicated threads only:
  // never call it on the UI thread or on a runtime worker.
  virtual void sleep_for(Nanos duration) = 0;
  // Calls `fire` once when now() reaches `deadline`. `fire` runs on a thread of the clock's own and must only hand
  // work on (post it); it must not block.
  virtual TimerId call_at(MonoTime deadline, std::function<void()> fire) = 0;
  // Returns true when the timer was still pending; it will then never fire.
  virtual bool cancel(TimerId id) = 0;
};

}  // namespace tovanta::platform
