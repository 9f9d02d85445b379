/*
 * Runs the watcher helper against fake locks, a fake clock and callbacks that serve a scripted
 * configuration and start result. The fixture bundles these into the services, and the outcome is
 * read back from its counters, the watcher log and the collected error lines. A helper that keeps
 * looping runs on its own thread while the test steps it: wait until it is parked on the clock,
 * check, change the script, advance two seconds.
 */
#include "app/watcher_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/startup_support.h"
#include "fakes/fake_named_locks.h"

namespace tovanta::app {
namespace {

using autoconnect::WatcherConfig;
using ConfigRead = Result<std::optional<WatcherConfig>>;

WatcherConfig enabled_config() {
  WatcherConfig config;
  config.enabled = true;
  return config;
}

class WatcherHelper : public ::testing::Test {
 protected:
  testing::TempHome home{"helper"};
  fakes::FakeNamedLocks locks;
  std::mutex mutex;
  // A successful read that found no configuration; it differs from a failed read, which does not
  // end the helper.
  ConfigRead config = std::optional<WatcherConfig>();
  std::atomic<int> reads{0};
  std::atomic<int> starts{0};
  Status start_outcome;
  std::vector<std::string> errors;

  // The callbacks capture the fixture and take its mutex, because the helper may call them from
  // another thread while the test body changes the configuration.
  WatcherHelperServices services() {
    return {locks,
            *home.clock,
            home.files(),
            [this] {
              std::lock_guard lock(mutex);
              ++reads;
              return config;
            },
            [this] {
              std::lock_guard lock(mutex);
              ++starts;
              return start_outcome;
            },
            [this](std::string_view line) {
              std::lock_guard lock(mutex);
              errors.emplace_back(line);
            }};
  }
  void set_config(ConfigRead next) {
    std::lock_guard lock(mutex);
    config = std::move(next);
  }
};

TEST_F(WatcherHelper, MissingConfigurationEndsAtOnce) {
  EXPECT_EQ(run_watcher_helper(services()), 0);
  EXPECT_EQ(home.watcher_log(),
            (std::vector<std::string>{"watcher helper started", "watcher helper exiting: config disabled or removed"}));
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(locks.is_held(std::string(kWatcherHelperMutex)));  // released at the end
}

TEST_F(WatcherHelper, AnotherHelperOrNoLockMeansNothingIsWritten) {
  auto other = locks.try_acquire(kWatcherHelperMutex);
  ASSERT_TRUE(other && *other);
  EXPECT_EQ(run_watcher_helper(services()), 0);
  // Freed first, so that the second run meets the failing attempt and not a held lock.
  other->reset();
  locks.fail_next_attempt();
  EXPECT_EQ(run_watcher_helper(services()), 0);
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(std::filesystem::exists(autoconnect::watcher_log_path(home.files())));
}

TEST_F(WatcherHelper, StartsTheWatcherOnlyWhileNoneRunsAndRetriesEveryTwoSeconds) {
  set_config(std::optional(enabled_config()));
  auto watcher = locks.try_acquire(kWatcherMutex);  // a watcher runs
  ASSERT_TRUE(watcher && *watcher);
  auto done = std::async(std::launch::async, [this] { return run_watcher_helper(services()); });

  // A pending timer means the helper has finished its pass and is parked, so the counters can be
  // read.
  home.clock->wait_for_pending(1);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(locks.is_held(std::string(kWatcherMutex)));  // the probe let nothing change

  watcher->reset();  // the watcher ended; the next pass starts one, which fails, and the pass after retries
  // Set before the clock moves: the parked helper meets it only in the pass that the advance
  // releases.
  start_outcome = fail("failed to start watcher process: No such file or directory (os error 2)");
  home.clock->advance(std::chrono::seconds(2));
  home.clock->wait_for_pending(1);
  EXPECT_EQ(starts, 1);
  start_outcome = {};
  home.clock->advance(std::chrono::seconds(2));
  home.clock->wait_for_pending(1);
  EXPECT_EQ(starts, 2);

  set_config(fail("failed to parse watcher config: EOF while parsing a value at line 1 column 0"));
  home.clock->advance(std::chrono::seconds(2));
  home.clock->wait_for_pending(1);
  set_config(std::optional(WatcherConfig{}));  // disabled
  // No wait for a timer here, as the helper returns in this pass instead of parking again.
  home.clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(done.get(), 0);

  EXPECT_EQ(home.watcher_log(),
            (std::vector<std::string>{
                "watcher helper started",
                "watcher helper failed to start watcher: failed to start watcher process: No such file or directory "
                "(os error 2)",
                "watcher helper started watcher process",
                "watcher helper config read failed: failed to parse watcher config: EOF while parsing a value at "
                "line 1 column 0",
                "watcher helper exiting: config disabled or removed"}));
  // Only the failed configuration read reaches the error callback; the failed start is in the log
  // alone.
  EXPECT_EQ(errors, (std::vector<std::string>{"[OrvelAutoConnectWatcherHelper] failed to parse watcher config: EOF "
                                              "while parsing a value at line 1 column 0\n"}));
}

}  // namespace
}  // namespace tovanta::app
