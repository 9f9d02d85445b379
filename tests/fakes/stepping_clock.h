#pragma once
// A clock for code that runs its own loop on the test's thread: every sleep returns at once after moving both the
// monotonic and the wall time forward by its duration, records the duration and calls the test's hook (the moment
// a test changes the world between two steps of the loop). Timers are not supported.

#include <chrono>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace tovanta::fakes {

class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(std::int64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}

  std::int64_t unix_time_ms() const override { return unix_ms_; }
  platform::MonoTime now() const override { return now_; }
  void sleep_for(platform::Nanos duration) override {
    now_ += duration;
    unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    sleeps_.push_back(duration);
    if (on_sleep) on_sleep(sleeps_.size());
  }
  platform::TimerId call_at(platform::MonoTime, std::function<void()>) override { return 0; }
  bool cancel(platform::TimerId) override { return false; }

  // Every sleep so far, in milliseconds.
  std::vector<std::int64_t> sleeps_ms() const {
    std::vector<std::int64_t> out;
    for (auto duration : sleeps_)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    return out;
  }

  // Called after each sleep with the number of sleeps so far.
  std::function<void(std::size_t)> on_sleep;

 private:
  std::int64_t unix_ms_;
  platform::MonoTime now_{};
  std::vector<platform::Nanos> sleeps_;
};

}  // namespace tovanta::fakes
