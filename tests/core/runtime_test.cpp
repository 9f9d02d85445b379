/*
 * Checks the coroutine runtime against a fake clock, so that sleeps of seconds or hours end only
 * when a test advances the time. The usual path is to start a task, wait until its timers are
 * registered with the clock, advance or abort, and then look at the result and the count of
 * pending timers. A count of zero afterwards shows that cancelled work left nothing behind on the
 * clock. The pool threads are real, which is why tests synchronize through wait_for_pending or
 * futures before they assert.
 */
#include "core/async/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/async/timeout.h"
#include "fakes/fake_clock.h"
#include "fakes/process_threads.h"
#include "fakes/run_task.h"

namespace tovanta::async {
namespace {

using namespace std::chrono_literals;
using fakes::FakeClock;
using fakes::run_task;
using fakes::start_task;

// The clock is declared first because members are destroyed in reverse order: the runtime refers
// to it and must go first.
struct RuntimeTest : ::testing::Test {
  FakeClock clock;
  Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 2}};
};

TEST_F(RuntimeTest, TimerFiresAtThirtySecondsOfFakeTime) {
  const auto start = clock.now();
  // The runtime is passed as a parameter instead of captured: the lambda object dies with this
  // statement, but coroutine parameters live in the coroutine's own frame.
  auto done = start_task(runtime, [](Runtime& rt) -> Task<platform::MonoTime> {
    co_await rt.sleep_for(30s);
    co_return rt.clock().now();
  }(runtime));

  // The sleep must be registered before time moves. Otherwise the worker could start it after the
  // advance and its deadline would lie 29 s too late.
  clock.wait_for_pending(1);
  clock.advance(29s);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_EQ(done.get() - start, 30s);
}

TEST_F(RuntimeTest, AbortedTaskStopsAtItsAwait) {
  std::atomic<bool> passed_sleep{false};
  auto handle = runtime.spawn_abortable([](Runtime& rt, std::atomic<bool>& passed) -> Task<> {
    co_await rt.sleep_for(1h);
    passed = true;
  }(runtime, passed_sleep));

  // Makes sure the abort hits a task suspended in its sleep and not one that has yet to start.
  clock.wait_for_pending(1);
  handle.abort();
  // The abort takes the sleep's timer away; the task ends without reaching the code after its await.
  while (!handle.finished()) std::this_thread::yield();
  EXPECT_EQ(clock.pending_timers(), 0u);
  // Passes the original one-hour deadline, so a timer that had survived the abort would show up as
  // passed_sleep.
  clock.advance(2h);
  EXPECT_FALSE(passed_sleep);
}

TEST_F(RuntimeTest, BlockingJobReturnsItsResultToTheTask) {
  const int value = run_task(
      runtime, [](Runtime& rt) -> Task<int> { co_return co_await rt.run_blocking([] { return 41 + 1; }); }(runtime));
  EXPECT_EQ(value, 42);
}

TEST_F(RuntimeTest, BlockingJobExceptionReachesTheTask) {
  auto failing = [](Runtime& rt) -> Task<std::string> {
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::exception& e) {
      // The exception was thrown on a blocking thread but is caught here, around the co_await in
      // the task.
      co_return e.what();
    }
    co_return "no error";
  };
  EXPECT_EQ(run_task(runtime, failing(runtime)), "disk gone");
}

TEST_F(RuntimeTest, TimeoutReturnsEarlyAndCancelsTheOperation) {
  auto result = start_task(
      runtime, [](Runtime& rt) -> Task<bool> { co_return co_await with_timeout(rt, 5s, rt.sleep_for(1h)); }(runtime));

  clock.wait_for_pending(2);  // the operation's sleep and the time limit
  clock.advance(5s);
  // False means the limit won: 5 s have passed and the sleep needed an hour. For an operation
  // without a value, with_timeout answers with a bool.
  EXPECT_FALSE(result.get());
  // The hour-long sleep was cancelled with it: its timer is gone.
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST_F(RuntimeTest, TimeoutPassesTheResultThroughInTime) {
  auto result = run_task(runtime, [](Runtime& rt) -> Task<std::optional<int>> {
    auto quick = [](Runtime& r) -> Task<int> {
      co_await r.run_blocking([] {});
      co_return 5;
    };
    // An operation with a value comes back as an optional, which is empty on a time-out. The clock
    // never moves here, so the 1 s limit cannot fire.
    co_return co_await with_timeout(rt, 1s, quick(rt));
  }(runtime));
  EXPECT_EQ(result, 5);
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST_F(RuntimeTest, ExceptionInDetachedTaskDoesNotEndTheRuntime) {
  runtime.spawn(
      []() -> Task<> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine, so the throw happens inside the task
        // and not in this test's call.
        co_return;
      }(),
      "thrower");
  EXPECT_EQ(run_task(runtime, []() -> Task<int> { co_return 1; }()), 1);
}

// A clock that outlives the runtime must not wake tasks of a runtime that is gone.
TEST(RuntimeLifetime, ShutdownDropsPendingTimersWhileThePoolsExist) {
  FakeClock clock;
  {
    Runtime runtime(clock, {.worker_threads = 1, .blocking_threads = 1});
    runtime.spawn([](Runtime& rt) -> Task<> { co_await rt.sleep_for(1h); }(runtime));
    // Without this wait the runtime could be gone before the task had set a timer, and the test
    // would prove nothing.
    clock.wait_for_pending(1);
  }
  EXPECT_EQ(clock.pending_timers(), 0u);
  // Goes past the old deadline after the runtime's destruction; a timer still held would resume a
  // destroyed task.
  clock.advance(2h);
}

// The end of the process: every task, abortable or not, ends at its await and leaves no timer behind; one spawned
// afterwards ends at its first await.
TEST_F(RuntimeTest, AbortTasksEndsEveryTaskAndTheirTimers) {
  std::atomic<int> passed{0};
  auto sleeper = [](Runtime& rt, std::atomic<int>& count) -> Task<> {
    co_await rt.sleep_for(1h);
    ++count;
  };
  runtime.spawn(sleeper(runtime, passed));
  runtime.spawn(sleeper(runtime, passed));
  (void)runtime.spawn_abortable(sleeper(runtime, passed));
  clock.wait_for_pending(3);
  EXPECT_EQ(runtime.running_tasks(), 3u);

  // The result is the number of tasks still running when the limit ends, so 0 means that all three
  // sleepers have finished.
  EXPECT_EQ(runtime.abort_tasks(5s), 0u);
  EXPECT_EQ(clock.pending_timers(), 0u);
  // True although the sleep is an hour long and the clock stands still: after abort_tasks a new
  // task ends at its first await, before it counts.
  EXPECT_TRUE(runtime.block_on(sleeper(runtime, passed), 5s));
  EXPECT_EQ(runtime.running_tasks(), 0u);
  clock.advance(2h);
  EXPECT_EQ(passed, 0);
}

TEST_F(RuntimeTest, BlockOnGivesUpAfterItsLimitOnTheRuntimeClock) {
  // block_on occupies the test's own thread, so another thread has to advance the clock.
  std::thread advancer([this] {
    clock.wait_for_pending(2);  // the task's sleep and the limit
    clock.advance(5s);
  });
  const bool finished = runtime.block_on([](Runtime& rt) -> Task<> { co_await rt.sleep_for(1h); }(runtime), 5s);
  advancer.join();
  EXPECT_FALSE(finished);
  // Giving up does not cancel the task: it still sleeps and has to be aborted before the test
  // ends.
  EXPECT_EQ(runtime.running_tasks(), 1u);
  EXPECT_EQ(runtime.abort_tasks(5s), 0u);
}

TEST_F(RuntimeTest, PoolThreadsAreNamedAndGoneAfterShutdown) {
  auto name = [] {
    // Linux thread names hold at most 15 bytes and a terminator, hence 16.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  };
  EXPECT_EQ(run_task(runtime, [](auto get) -> Task<std::string> { co_return get(); }(name)), "rt-worker");
  EXPECT_EQ(run_task(runtime,
                     [](Runtime& rt, auto get) -> Task<std::string> { co_return co_await rt.run_blocking(get); }(
                                                   runtime, name)),
            "rt-blocking");
  runtime.shutdown();
  // Only the thread that runs the test may remain, so this also fails if an earlier test leaves a
  // thread behind.
  EXPECT_EQ(fakes::process_thread_names().size(), 1u) << ::testing::PrintToString(fakes::process_thread_names());
}

}  // namespace
}  // namespace tovanta::async
