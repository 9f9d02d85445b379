// The keyboard-hook helper. The main side against the real child-process spawner, with a shell script standing in
// for the helper (its behaviour chosen through a file beside it) and the ready file polled on fake time; the helper
// side against a fake keyboard grab.

#include "input_blocker/hook_helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "input_blocker/blocker_fixture.h"
#include "platform/linux/child_processes.h"

namespace tovanta::input_blocker::testing {
namespace {

using namespace std::chrono_literals;

// Tests both ends of a handshake through a ready file: one side starts the helper and polls for
// its answer, the other writes "ok" or "err:" with a reason. The processes run in real time while
// the poll runs on fake time, so a test first waits for the script's answer and only then lets
// finish move the clock; otherwise the two-second limit could pass before the script had written.
// The mode file has to be in place before a start. The helper side needs no process: its function
// is called directly, and the recorded grab calls show their order.
constexpr std::string_view kStandIn = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo $$ >> "$dir/spawned"
case "$(cat "$dir/mode")" in
  ok) printf ok > "$2.tmp" && mv "$2.tmp" "$2" ;;
  err) printf 'err:boom\n' > "$2" ;;
  empty) : > "$2"
    while [ ! -e "$dir/go" ]; do sleep 0.01; done
    printf ok > "$2.tmp" && mv "$2.tmp" "$2" ;;
esac
exec sleep 600
)sh";

// The real spawner; "this program" lies beside the stand-in script, which takes the helper's file name.
class StandInSpawner final : public platform::ChildSpawner {
 public:
  // Only the folder of this path matters, as the helper is looked for beside it; no file of this
  // name is created.
  explicit StandInSpawner(std::filesystem::path folder) : program_((folder / "tovanta").string()) {}
  Result<std::unique_ptr<platform::ChildProcess>> spawn(const std::string& program,
                                                        const std::vector<std::string>& args) override {
    return real_->spawn(program, args);
  }
  Result<std::string> current_executable() const override { return program_; }

 private:
  std::string program_;
  std::shared_ptr<platform::ChildSpawner> real_ = platform::make_child_spawner();
};

// Waits for something another process does; bounded, so a broken stand-in fails the test instead of hanging it.
template <class F>
bool eventually(F condition) {
  // At least ten seconds of real time in all, as each round sleeps for 1 ms or more.
  for (int i = 0; i < 10'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look, so that a change during the last sleep still counts.
  return condition();
}

// Signal 0 delivers nothing and only tests that the pid exists. An unreaped process still counts
// as alive, so false after a stop means ended and reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The process has ended and waits to be reaped.
bool zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may hold some itself, so the last one is taken. In
  // "12 (sh) Z 1" it is at index 6 and the state letter two further on, at 8. A missing file gives
  // empty text and the answer false.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class HookHelperTest : public BlockerTest {
 protected:
  std::filesystem::path script = dir.root() / kHookHelperExecutable;
  // The fixture's fake shortcuts and focus with a real spawner; not const, so that a test can put
  // in another spawner.
  KeyboardServices real_keyboard{shortcuts, std::make_shared<StandInSpawner>(dir.root()), focus};

  void SetUp() override {
    BlockerTest::SetUp();
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could not be executed.
    std::ofstream(script) << kStandIn;
    ::chmod(script.c_str(), 0700);
  }
  void TearDown() override {
    // Ends a helper that the test left running; the script would otherwise sleep on for ten
    // minutes.
    stop_keyboard_hook_helper(*state);
    BlockerTest::TearDown();
  }

  // The script reads this once as it starts, so a later change does not affect a running one.
  void mode(std::string_view name) { std::ofstream(dir.root() / "mode", std::ios::trunc) << name; }
  // The ready file of the latest start (its name holds the wall time of the start, which fake time moves on).
  std::filesystem::path ready_path;
  const std::filesystem::path& ready() const { return ready_path; }
  // The script records its pid before it looks at its mode, and its closing exec keeps that pid,
  // so each entry is the process to check or kill.
  std::vector<pid_t> spawned() {
    std::ifstream in(dir.root() / "spawned");
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  std::string ready_text() { return fakes::read_text(ready()); }

  std::future<Status> start() {
    // Worked out before the task runs, while the clock still shows the time that the start puts
    // into the name.
    ready_path = dir.root() / ready_file_name(kPid, unix_time_nanos_string(clock));
    // The context is passed as a parameter because a coroutine keeps its parameters in its own
    // frame. Captures would live in the temporary lambda, which is gone before the task ends.
    return fakes::start_task(runtime, [](KeyboardContext context, InputBlockerState& state) -> async::Task<Status> {
      co_return co_await start_keyboard_hook_helper(context, state);
    }(KeyboardContext{app, runtime, services, real_keyboard}, *state));
  }

  // Moves fake time on in 25 ms steps, each after the start has gone to sleep, until it ends.
  Status finish(std::future<Status> started) {
    while (started.wait_for(0ms) != std::future_status::ready) {
      // Time moves only while the task sleeps on a timer. Until then this thread yields, so no
      // step is spent before the poll has begun to wait.
      if (clock.pending_timers() > 0) {
        clock.advance(kReadyPollInterval);
      } else {
        std::this_thread::yield();
      }
    }
    return started.get();
  }

  // Starts with the stand-in in `name` mode and lets it write its final answer before fake time moves.
  Status start_in(std::string_view name, std::string_view answer) {
    mode(name);
    auto started = start();
    // The start may read and delete the file before this check sees the answer, so a finished
    // start ends the wait as well.
    EXPECT_TRUE(eventually(
        [&] { return started.wait_for(0ms) == std::future_status::ready || ready_text().starts_with(answer); }));
    return finish(std::move(started));
  }
};

TEST_F(HookHelperTest, ALiveHelperIsReusedAndAKilledOneReportedAndReplaced) {
  ASSERT_TRUE(start_in("ok", "ok"));
  ASSERT_EQ(spawned().size(), 1u);
  const pid_t first = spawned()[0];
  EXPECT_TRUE(alive(first));
  EXPECT_TRUE(*state->hook_helper_active);
  EXPECT_FALSE(std::filesystem::exists(ready()));

  ASSERT_TRUE(finish(start()));  // no process started, no ready file involved
  EXPECT_EQ(spawned().size(), 1u);

  ::kill(first, SIGKILL);
  // The kill call can return before the process has ended, and a start made too early would take
  // the helper for a live one. It stays a zombie until this process, its parent, reaps it.
  ASSERT_TRUE(eventually([&] { return zombie(first); }));
  lines.clear();
  ASSERT_TRUE(start_in("ok", "ok"));
  EXPECT_EQ(recorded_lines(),
            (std::vector<std::string>{"[InputBlocker] Keyboard hook helper exited unexpectedly: signal: 9 (SIGKILL)\n",
                                      "[InputBlocker] Keyboard hook helper installed\n"}));
  ASSERT_EQ(spawned().size(), 2u);
  EXPECT_FALSE(alive(first));  // reaped
  const pid_t second = spawned()[1];
  EXPECT_TRUE(alive(second));

  stop_keyboard_hook_helper(*state);
  // Checked without waiting: the stop returns only once the process is killed and reaped.
  EXPECT_FALSE(alive(second));
  EXPECT_FALSE(*state->hook_helper_active);
}

TEST_F(HookHelperTest, AnErrorAnswerFailsWithItsTextAndLeavesNoHelper) {
  // The script writes "err:boom" and a line break; both the prefix and the break are cut from the
  // error.
  EXPECT_EQ(start_in("err", "err:"), Status(fail("boom")));
  ASSERT_EQ(spawned().size(), 1u);
  EXPECT_FALSE(alive(spawned()[0]));
  EXPECT_FALSE(*state->hook_helper_active);
  EXPECT_FALSE(state->hook_helper.get());
  EXPECT_FALSE(std::filesystem::exists(ready()));
}

TEST_F(HookHelperTest, AnEmptyReadyFileIsNotReadyYet) {
  mode("empty");
  auto started = start();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready()); }));
  // Four steps of 25 ms make 100 ms, well inside the limit. Waiting for the timer before each step
  // makes sure that the poll has looked at the empty file and gone back to sleep.
  for (int i = 0; i < 4; ++i) {
    clock.wait_for_pending(1);
    clock.advance(kReadyPollInterval);
  }
  // With the poll asleep again its last look is over, so the unfinished start below is a result
  // and not a matter of timing.
  clock.wait_for_pending(1);
  EXPECT_EQ(started.wait_for(0ms), std::future_status::timeout);
  std::ofstream(dir.root() / "go") << "";
  ASSERT_TRUE(eventually([&] { return ready_text() == "ok"; }));
  EXPECT_TRUE(finish(std::move(started)));
  EXPECT_TRUE(alive(spawned()[0]));
}

TEST_F(HookHelperTest, NoAnswerWithinTwoSecondsTimesOutAndKillsTheHelper) {
  // The script has no case for this word: it records its pid and sleeps without creating a ready
  // file.
  mode("silent");
  auto started = start();
  // Without this wait fake time could run out, and the script be killed, before its pid is on
  // record.
  ASSERT_TRUE(eventually([&] { return spawned().size() == 1; }));
  // Two seconds of fake time are 80 steps of 25 ms.
  EXPECT_EQ(finish(std::move(started)), Status(fail("Keyboard hook helper install timed out")));
  EXPECT_FALSE(alive(spawned()[0]));
  EXPECT_FALSE(*state->hook_helper_active);
}

TEST_F(HookHelperTest, StartFailuresNameTheirStep) {
  // The helper is looked for beside this program only: an installation without it cannot start one.
  std::filesystem::remove(script);
  EXPECT_EQ(finish(start()),
            Status(fail("Failed to start keyboard hook helper: No such file or directory (os error 2)")));
  EXPECT_TRUE(spawned().empty());

  auto spawner_without_exe = std::make_shared<fakes::FakeChildSpawner>();
  spawner_without_exe->executable_failure = "No such file or directory (os error 2)";
  real_keyboard.spawner = spawner_without_exe;
  EXPECT_EQ(finish(start()),
            Status(fail("Failed to resolve current executable: No such file or directory (os error 2)")));
  // The program's own path is resolved before the spawn, so this failure has to go before the next
  // one can show.
  spawner_without_exe->executable_failure.reset();
  spawner_without_exe->spawn_failure = "Permission denied (os error 13)";
  EXPECT_EQ(finish(start()), Status(fail("Failed to start keyboard hook helper: Permission denied (os error 13)")));
  EXPECT_FALSE(*state->hook_helper_active);
}

TEST(ExitStatusTextTest, CodesAndSignals) {
  EXPECT_EQ(exit_status_text({0, 0, {}}), "exit code: 0");
  EXPECT_EQ(exit_status_text({3, 0, {}}), "exit code: 3");
  // A large code is shown in hexadecimal, the form in which Windows status codes are known, while
  // 3 stays decimal. The value does not fit a signed 32-bit integer, hence the wider literal.
  EXPECT_EQ(exit_status_text({0xC0000005LL, 0, {}}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text({std::nullopt, 15, "SIGTERM"}), "signal: 15 (SIGTERM)");
}

class FakeGrab final : public platform::KeyboardGrab {
 public:
  // Both results are a success by default; a test sets only the one that is to fail.
  Status grab_result;
  Status watch_result;
  std::vector<std::string> calls;
  Status grab() override {
    calls.emplace_back("grab");
    return grab_result;
  }
  Status watch_process(std::uint32_t process_id) override {
    calls.push_back("watch " + std::to_string(process_id));
    return watch_result;
  }
  // Returns at once, so the helper function comes back to the test with the order of its calls on
  // record.
  void hold() override { calls.emplace_back("hold"); }
  void release() override { calls.emplace_back("release"); }
};

TEST(KeyboardHookHelperProcessTest, ReportsThroughTheReadyFileAndHoldsUntilTheParentEnds) {
  fakes::TempDir dir{"tovanta-hook-helper"};
  const std::string path = (dir.root() / "ready.txt").string();
  std::vector<std::string> out;
  const auto write = [&out](std::string_view line) { out.emplace_back(line); };

  FakeGrab refused;
  refused.grab_result = fail("the keyboard is grabbed by another X client (AlreadyGrabbed)");
  EXPECT_EQ(run_keyboard_hook_helper(refused, path, 1, write), 1);
  EXPECT_EQ(fakes::read_text(path),
            "err:Failed to install helper low-level keyboard hook: the keyboard is grabbed by another X client "
            "(AlreadyGrabbed)");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  FakeGrab held;
  EXPECT_EQ(run_keyboard_hook_helper(held, path, 77, write), 0);
  // The same path held the refusal a moment ago, so this also shows that an old answer is replaced
  // as a whole.
  EXPECT_EQ(fakes::read_text(path), "ok");
  EXPECT_EQ(held.calls, (std::vector<std::string>{"grab", "watch 77", "hold"}));

  FakeGrab orphan;
  orphan.watch_result = fail("No such process (os error 3)");
  std::filesystem::remove(path);
  // A parent that cannot be watched is no failure: the helper gives the keyboard back instead of
  // holding it and ends with 0. The file was removed before, so the "ok" comes from this run.
  EXPECT_EQ(run_keyboard_hook_helper(orphan, path, 78, write), 0);
  EXPECT_EQ(fakes::read_text(path), "ok");
  EXPECT_EQ(orphan.calls, (std::vector<std::string>{"grab", "watch 78", "release"}));
  EXPECT_EQ(out, (std::vector<std::string>{"[InputBlocker] Keyboard hook helper could not monitor parent process 78: "
                                           "No such process (os error 3)\n"}));

  FakeGrab pathless;
  EXPECT_EQ(run_keyboard_hook_helper(pathless, std::nullopt, std::nullopt, write), 0);
  EXPECT_EQ(pathless.calls, (std::vector<std::string>{"grab", "hold"}));
  // The only entry is ready.txt from the runs above: without a path no answer is written, and
  // without a process id none is watched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1);
}

}  // namespace
}  // namespace tovanta::input_blocker::testing
