#pragma once
// A clock that moves only when a test advances it. Timers fire from advance(), in deadline order, with now() set to
// each timer's deadline as it fires.

#include <condition_variable>
#include <mutex>

#include "core/timer_queue.h"
#include "platform/clock.h"

namespace tovanta::fakes {

class FakeClock final : public platform::Clock {
 public:
  FakeClock();

  std::int64_t unix_time_ms() const override;
  platform::MonoTime now() const override;
  // Blocks until a test advances the clock past the wake-up time.
  void sleep_for(platform::Nanos duration) override;
  platform::TimerId call_at(platform::MonoTime deadline, std::function<void()> fire) override;
  bool cancel(platform::TimerId id) override;

  void advance(platform::Nanos duration);
  void set_unix_time_ms(std::int64_t ms);
  std::size_t pending_timers() const;
  // Waits (for real, without polling) until at least `count` timers or sleepers are pending: the way a test knows
  // that the code under test has reached its wait before it advances the clock.
  void wait_for_pending(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  platform::MonoTime now_;
  std::int64_t unix_ms_;  // wall time at the start of fake time
  TimerQueue timers_;
};

}  // namespace tovanta::fakes
