#include "core/async/sync.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async/runtime.h"
#include "core/async/timeout.h"
#include "fakes/fake_clock.h"
#include "fakes/run_task.h"

namespace tovanta::async {
namespace {

using namespace std::chrono_literals;
using fakes::run_task;
using fakes::start_task;

struct SyncTest : ::testing::Test {
  fakes::FakeClock clock;
  Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(SyncTest, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  held.reset();
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(SyncTest, WaitingLockIsHandedOverOnRelease) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto waiter = start_task(runtime, [](AsyncMutex& m) -> Task<bool> {
    auto guard = co_await m.lock();
    co_return true;
  }(mutex));
  EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(mutex.try_lock());  // the waiter's guard released it again
}

TEST_F(SyncTest, CancelledLockWaitLeavesTheMutexFree) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  const bool in_time = run_task(runtime, [](Runtime& rt, AsyncMutex& m, fakes::FakeClock& c) -> Task<bool> {
    auto attempt = [](AsyncMutex& mm) -> Task<> { auto guard = co_await mm.lock(); };
    // Drive the clock from a blocking job so the time-out's timer fires while we wait.
    rt.post_blocking([&c] {
      c.wait_for_pending(1);
      c.advance(1s);
    });
    co_return co_await with_timeout(rt, 1s, attempt(m));
  }(runtime, mutex, clock));
  EXPECT_FALSE(in_time);
  held.reset();
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(SyncTest, NotifyKeepsOnePendingWakeUp) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // counts as one
  run_task(runtime, notify.notified());
  auto second = start_task(runtime, notify.notified());
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  notify.notify_one();
  second.get();
}

// A waiter whose wait timed out leaves the Notify at once: kept until the next notification, it would hold its
// executor past the runtime's end (the sanitizer build sees that use after free).
TEST(NotifyOutlivingRuntime, TimedOutWaiterLeavesTheNotify) {
  fakes::FakeClock clock;
  auto notify = std::make_shared<Notify>();
  {
    Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};
    const bool in_time =
        run_task(runtime, [](Runtime& rt, std::shared_ptr<Notify> n, fakes::FakeClock& c) -> Task<bool> {
          auto wait = [](std::shared_ptr<Notify> waited) -> Task<> { co_await waited->notified(); };
          rt.post_blocking([&c] {
            c.wait_for_pending(1);
            c.advance(1s);
          });
          co_return co_await with_timeout(rt, 1s, wait(n));
        }(runtime, notify, clock));
    EXPECT_FALSE(in_time);
    runtime.shutdown();
  }
  notify.reset();
}

}  // namespace
}  // namespace tovanta::async
