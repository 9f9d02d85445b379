/*
 * Checks the way out of the application: closing the main window asks the page for confirmation,
 * and a watchdog forces the exit when no answer comes. Each close, answer or shutdown start raises
 * a generation number, and a watchdog that wakes to find a newer number does nothing. Time is
 * fake, so a test first waits until the watchdogs sleep, then advances the clock and runs the UI
 * work they post. Outcomes are read from the fake windows, the exit code, the captured log and the
 * session log file.
 */
#include "commands/quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/close_handler.h"
#include "app/startup_support.h"
#include "fakes/capture_sink.h"
#include "ipc/ipc_fixture.h"
#include "quit/quit_confirmation.h"

namespace tovanta::app {
namespace {

using namespace std::chrono_literals;

class QuitFlow : public ipc::testing::IpcTest {
 protected:
  testing::TempHome home{"quit"};
  std::shared_ptr<logging::SessionLog> session_log;
  // Shared by the commands and the close handler, so an answer given through a command disarms a
  // watchdog started by a close.
  std::shared_ptr<quit::QuitConfirmationState> state = std::make_shared<quit::QuitConfirmationState>();
  std::shared_ptr<fakes::FakeWindow> main = app.add_window("main");
  std::shared_ptr<fakes::FakeWindow> overlay = app.add_window("student-overlay");
  fakes::ScopedCapture capture{log::Level::info};
  // Succeeds by default; a test stores a failure here to make the close handler's question fail.
  Status emit_outcome;

  void SetUp() override {
    // Set before the session log is created, so that its lines land in the test's folder, where
    // session_log_text reads them.
    home.environment->set("TOVANTA_ORVEL_LOG_FILE", (home.root / "orvel.log").string());
    session_log = std::make_shared<logging::SessionLog>(
        logging::SessionLogSources{home.environment, nullptr, std::nullopt, [](std::string_view) {}});
    ASSERT_TRUE(states.manage(state));
    commands::register_quit_commands(commands, {session_log});
    install_main_close_handler(
        main,
        {{app, runtime, session_log}, *state, [this](std::string_view name, platform::EventPayload payload) -> Status {
           if (!emit_outcome) return emit_outcome;
           app.emit(name, std::move(payload));
           return {};
         }});
  }

  // A watchdog still asleep must wake while the runtime runs: the clock outlives the runtime here.
  void TearDown() override {
    // Longer than both deadlines (20 s and 30 s), so any watchdog still asleep wakes here, before
    // the base class is torn down.
    clock.advance(60s);
    settle();
    IpcTest::TearDown();
  }

  // Moves fake time on after the watchdogs are asleep, then lets the UI work they post run.
  void advance(std::chrono::seconds by, std::size_t sleeping) {
    // `sleeping` is the number of timers that must be pending first. Advancing earlier would let a
    // watchdog start its sleep at the later time and miss its deadline.
    clock.wait_for_pending(sleeping);
    clock.advance(by);
    settle();
  }
  // Runs posted UI work for a short real while: long enough for a woken watchdog to post its close.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      app.run_posted();
      std::this_thread::sleep_for(2ms);
    }
    app.run_posted();
  }
  int quit_requests() const {
    int count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : app.emitted()) count += e.name == kQuitConfirmationRequestedEvent;
    return count;
  }
  std::string session_log_text() const {
    std::ifstream in(home.root / "orvel.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(QuitFlow, UnansweredCloseIsForcedAfterTwentySeconds) {
  main->close();
  EXPECT_EQ(quit_requests(), 1);
  EXPECT_EQ(app.emitted().back().payload, "null");
  EXPECT_FALSE(main->destroyed);
  EXPECT_TRUE(capture.sink().contains("Close requested - waiting for user confirmation"));

  // One second before the deadline nothing may happen; the next second completes the 20.
  advance(19s, 1);
  EXPECT_FALSE(app.exit_code());
  advance(1s, 1);
  EXPECT_TRUE(main->destroyed);
  EXPECT_TRUE(overlay->destroyed);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(
      capture.sink().contains("Quit watchdog expired after 20s - forcing close (renderer did not answer the "
                              "quit confirmation): QUIT_CONFIRMATION_TIMEOUT_FORCING_CLOSE"));
  EXPECT_TRUE(capture.sink().contains("[system] Force-destroying window: student-overlay"));
  // The whole file is compared, so the forced close must write exactly this one line.
  EXPECT_EQ(session_log_text(), "[orvel-tolvic] QUIT_CONFIRMATION_TIMEOUT_FORCING_CLOSE\n");
}

TEST_F(QuitFlow, SecondCloseMovesTheWatchdog) {
  main->close();
  advance(10s, 1);
  // The first watchdog is due at 20 s, this second one at 10 + 20 = 30 s. At 20 s only the first
  // wakes and must leave the windows alone.
  main->close();
  EXPECT_EQ(quit_requests(), 2);
  advance(10s, 2);  // the first watchdog wakes and finds the generation moved
  EXPECT_FALSE(app.exit_code());
  EXPECT_FALSE(main->destroyed);
  advance(10s, 1);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(main->destroyed);
}

TEST_F(QuitFlow, AnswerInTimeKeepsTheWindow) {
  for (std::string command : {"cancel_quit", "acknowledge_quit_confirmation"}) {
    main->close();
    advance(5s, 1);
    EXPECT_EQ(answer(command, Json::object()), "null");
    // The answer does not cancel the timer: one watchdog is still asleep, wakes during these 60 s
    // and finds its generation outdated.
    advance(60s, 1);
    EXPECT_FALSE(app.exit_code()) << command;
    EXPECT_FALSE(main->destroyed);
  }
  // Two rounds, each with one step for the close and one for the answer.
  EXPECT_EQ(state->current(), 4u);
}

TEST_F(QuitFlow, FailedQuestionDestroysTheMainWindowAtOnce) {
  emit_outcome = fail("event channel closed");
  main->close();
  app.run_posted();
  EXPECT_TRUE(main->destroyed);
  // Only the main window goes, and directly; this path does not run the forced exit that closes
  // the other windows.
  EXPECT_FALSE(overlay->destroyed);
  EXPECT_EQ(state->current(), 0u);  // no generation, no watchdog
  EXPECT_EQ(clock.pending_timers(), 0u);
  EXPECT_TRUE(capture.sink().contains("Failed to emit quit confirmation event: event channel closed"));
}

TEST_F(QuitFlow, OtherWindowsCloseWithoutAQuestion) {
  overlay->close();
  EXPECT_TRUE(overlay->destroyed);
  EXPECT_EQ(quit_requests(), 0);
}

TEST_F(QuitFlow, ConfirmedShutdownBeforeItsWatchdog) {
  main->close();
  EXPECT_EQ(answer("acknowledge_quit_confirmation", Json::object()), "null");
  EXPECT_EQ(answer("begin_quit_shutdown", Json::object()), "null");
  EXPECT_TRUE(
      capture.sink().contains("[system] Quit shutdown watchdog armed - allowing 30s for class leave and cleanup"));
  // Two sleepers: the outdated 20 s watchdog of the close, which wakes without effect, and the 30
  // s one of the shutdown, which has a second left.
  advance(29s, 2);
  EXPECT_FALSE(app.exit_code());
  EXPECT_EQ(answer("confirm_quit", Json::object()), "null");
  EXPECT_TRUE(main->destroyed);
  EXPECT_TRUE(overlay->destroyed);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(capture.sink().contains("[system] Destroying window: main"));
  // The close, the acknowledgement and the shutdown start made one step each.
  EXPECT_EQ(state->current(), 3u);  // confirm_quit leaves the generation alone
}

TEST_F(QuitFlow, UnfinishedShutdownIsForcedAfterThirtySeconds) {
  main->close();
  EXPECT_EQ(answer("acknowledge_quit_confirmation", Json::object()), "null");
  EXPECT_EQ(answer("begin_quit_shutdown", Json::object()), "null");
  advance(29s, 2);
  EXPECT_FALSE(app.exit_code());
  // Only the shutdown watchdog is still asleep, and this second completes its 30.
  advance(1s, 1);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(
      capture.sink().contains("Quit watchdog expired after 30s - forcing close (class leave or quit cleanup "
                              "did not finish): QUIT_SHUTDOWN_TIMEOUT_FORCING_CLOSE"));
  EXPECT_EQ(session_log_text(), "[orvel-tolvic] QUIT_SHUTDOWN_TIMEOUT_FORCING_CLOSE\n");
}

TEST_F(QuitFlow, CancelAfterShutdownStartDisarmsIt) {
  EXPECT_EQ(answer("begin_quit_shutdown", Json::object()), "null");
  advance(10s, 1);
  EXPECT_EQ(answer("cancel_quit", Json::object()), "null");
  // Brings the time to 40 s, past the deadline at 30 s: the watchdog wakes but the cancel has
  // moved the generation on.
  advance(30s, 1);
  EXPECT_FALSE(app.exit_code());
}

struct QuitAppCase {
  Json args;
  // Compared as a prefix, so the wording after "rejected" is left open.
  std::string reply;
  std::optional<int> exit_code;
};

TEST_F(QuitFlow, QuitAppExitCodes) {
  // A missing or null code means 0. 3000000000 is above 2147483647, the largest signed 32-bit
  // value, and is rejected like a text; a rejected call must not exit.
  const std::vector<QuitAppCase> cases = {
      {Json{{"exitCode", 3}}, "null", 3},
      {Json::object(), "null", 0},
      {Json{{"exitCode", nullptr}}, "null", 0},
      {Json{{"exitCode", 3000000000u}}, "rejected", std::nullopt},
      {Json{{"exitCode", "3"}}, "rejected", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new application for each case, so that an exit code from one row cannot satisfy the next.
    fakes::FakeAppHandle fresh;
    auto created = ipc::Dispatcher::create(commands, {runtime, fresh, states, {std::string(ipc::testing::kAppOrigin)}});
    ASSERT_TRUE(created);
    auto request = ipc::testing::make_request("quit_app", c.args);
    // Attached before invoke, which takes the request over.
    auto reply = ipc::testing::attach_reply(request);
    created->invoke(std::move(request));
    const auto text = ipc::testing::describe(reply.get());
    EXPECT_TRUE(text.starts_with(c.reply)) << c.args.dump() << " " << text;
    EXPECT_EQ(fresh.exit_code(), c.exit_code) << c.args.dump();
    EXPECT_TRUE(fresh.windows().empty());
  }
}

TEST_F(QuitFlow, AdvancingCommandsWithoutTheStateOnlyLog) {
  // An empty registry: the commands find no quit state, yet must still answer "null" to the page.
  ipc::ManagedStates none;
  auto created = ipc::Dispatcher::create(commands, {runtime, app, none, {std::string(ipc::testing::kAppOrigin)}});
  ASSERT_TRUE(created);
  for (std::string command : {"begin_quit_shutdown", "cancel_quit", "acknowledge_quit_confirmation"}) {
    auto request = ipc::testing::make_request(command, Json::object());
    auto reply = ipc::testing::attach_reply(request);
    created->invoke(std::move(request));
    EXPECT_EQ(ipc::testing::describe(reply.get()), "null");
  }
  // The fixture's own state stays untouched and no watchdog is started.
  EXPECT_EQ(state->current(), 0u);
  EXPECT_EQ(clock.pending_timers(), 0u);
}

}  // namespace
}  // namespace tovanta::app
