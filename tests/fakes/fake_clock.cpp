/*
 * Keeps fake time as a monotonic now_ plus a wall-clock offset, and moves it only in advance(),
 * which also fires due timers on the calling thread. Sleepers are ordinary timers that fulfil a
 * promise, so another thread has to advance the clock to wake them.
 */
#include "fakes/fake_clock.h"

#include <future>
#include <memory>

namespace tovanta::fakes {

namespace {
constexpr platform::MonoTime kStart = platform::MonoTime{} + std::chrono::hours(1);
std::int64_t millis_since(platform::MonoTime start, platform::MonoTime now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}
}  // namespace

FakeClock::FakeClock() : now_(kStart), unix_ms_(1'800'000'000'000) {}

std::int64_t FakeClock::unix_time_ms() const {
  std::lock_guard lock(mutex_);
  return unix_ms_ + millis_since(kStart, now_);
}

platform::MonoTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::sleep_for(platform::Nanos duration) {
  auto woken = std::make_shared<std::promise<void>>();
  auto done = woken->get_future();
  call_at(now() + duration, [woken] { woken->set_value(); });
  done.wait();
}

platform::TimerId FakeClock::call_at(platform::MonoTime deadline, std::function<void()> fire) {
  // The timer is queued before mutex_ is briefly taken and released. A waiter holds mutex_ from
  // its check until it sleeps, so the notify cannot fall between the two and be lost.
  const platform::TimerId id = timers_.add(deadline, std::move(fire));
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
  return id;
}

bool FakeClock::cancel(platform::TimerId id) { return timers_.cancel(id); }

void FakeClock::advance(platform::Nanos duration) {
  platform::MonoTime target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + duration;
  }
  // Fire timer by timer so that a callback scheduling a new timer before `target` is fired in this advance too.
  for (;;) {
    const auto next = timers_.next_deadline();
    if (!next || *next > target) break;
    {
      std::lock_guard lock(mutex_);
      // A deadline already in the past must not turn the clock back.
      if (*next > now_) now_ = *next;
    }
    // Callbacks run with mutex_ released, so they can call now() or call_at().
    for (auto& fire : timers_.take_due(*next)) fire();
  }
  std::lock_guard lock(mutex_);
  now_ = target;
}

void FakeClock::set_unix_time_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  // Stores the wall time at kStart: setting 5000 two seconds after the start stores 3000, and
  // unix_time_ms() adds the 2000 back.
  unix_ms_ = ms - millis_since(kStart, now_);
}

std::size_t FakeClock::pending_timers() const { return timers_.size(); }

void FakeClock::wait_for_pending(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return timers_.size() >= count; });
}

}  // namespace tovanta::fakes
