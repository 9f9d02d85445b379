#include "platform/linux/system_clock.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/clock.h"

namespace tovanta::platform {
namespace {

// The real clock's timer thread: a timer due now fires, a cancelled one never does.
TEST(SystemClock, FiresDueTimersAndHonoursCancel) {
  auto clock = make_system_clock();
  std::promise<void> fired;
  clock->call_at(clock->now(), [&] { fired.set_value(); });
  const TimerId later = clock->call_at(clock->now() + std::chrono::hours(1), [] { FAIL(); });
  fired.get_future().wait();
  EXPECT_TRUE(clock->cancel(later));
  EXPECT_FALSE(clock->cancel(later));
  EXPECT_GT(clock->unix_time_ms(), 1'700'000'000'000);
}

}  // namespace
}  // namespace tovanta::platform
