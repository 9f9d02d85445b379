/*
 * Tests what happens to a fatal error from the crash to the next launch. The crash path writes a
 * report file and tries one send; a later start replays that file and deletes it once it is
 * delivered. The first group drives the client in this process against the fixture's local server
 * and fake clock. The second runs a helper program that really crashes, sharing the fixture's
 * folder so that the client here can replay what the dead process left.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "monitoring/crash_hook.h"
#include "monitoring/telemetry_support.h"
#include "platform/linux/process_runner.h"
#include "platform/process_runner.h"

namespace tovanta::monitoring::testing {
namespace {

using FatalReports = TelemetryTest;

// The whole stored object travels as `extra`, while its message also goes into the event text. The
// request is counted straight away because the replay sends before it returns.
TEST_F(FatalReports, ReplayDeliversTheStoredReportAndDeletesIt) {
  client->set_auth(std::string("tok"), server.origin());  // the replay sends whatever credentials are current
  const std::string stored = R"({"location":"src/x.rs:1:2","message":"boom","timestamp_ms":1234})";
  write_text(report_file(), stored);
  client->replay_pending_fatal_report();
  ASSERT_EQ(server.count(), 1u);
  const auto event = server.requests()[0].event(0);
  EXPECT_EQ(event["eventCode"], "ORVEL_TOLVIC_FATAL_REPLAY");
  EXPECT_EQ(event["severity"], "fatal");
  EXPECT_EQ(event["module"], "orvel-tolvic");
  EXPECT_EQ(event["message"], "Recovered previous Orvel Tolvic fatal: boom");
  EXPECT_EQ(event["extra"], Json::parse(stored));
  EXPECT_EQ(event["release"], "halvorn@0.7.0+orvel-tolvic.prod");
  EXPECT_FALSE(fs::exists(report_file()));
}

// "[]" is valid JSON but has no message to quote, so a fixed text stands in. It still counts as a
// report and is deleted after delivery.
TEST_F(FatalReports, AReportOfAnotherShapeIsReplayedWithTheFallbackMessage) {
  write_text(report_file(), "[]");
  client->replay_pending_fatal_report();
  ASSERT_EQ(server.count(), 1u);
  const auto event = server.requests()[0].event(0);
  EXPECT_EQ(event["message"],
            "Recovered previous Orvel Tolvic fatal: Recovered Orvel Tolvic fatal from previous launch");
  EXPECT_EQ(event["extra"], Json::array());
  EXPECT_FALSE(fs::exists(report_file()));
}

TEST_F(FatalReports, AnUndeliveredOrUnreadableReportStays) {
  write_text(report_file(), R"({"message":"m"})");
  server.answer_always(503);
  client->replay_pending_fatal_report();
  EXPECT_EQ(server.count(), 1u) << "one attempt, no back-off";
  EXPECT_TRUE(fs::exists(report_file()));
  EXPECT_TRUE(logged("[monitoring] pending fatal kept for a later launch"));

  // Text that cannot be parsed is neither sent nor removed: the server would accept now, yet the
  // count stays at one.
  write_text(report_file(), "{not json");
  server.answer_always(200);
  client->replay_pending_fatal_report();
  EXPECT_EQ(server.count(), 1u);
  EXPECT_EQ(read_text(report_file()), "{not json");

  write_text(report_file(), R"({"message":"m"})");
  // The consent file is changed behind the existing client, so the replay has to go by the file
  // and not by an earlier value.
  write_text(consent_file(), "false");
  client->replay_pending_fatal_report();
  EXPECT_EQ(server.count(), 1u) << "no consent, nothing sent";
  EXPECT_TRUE(fs::exists(report_file()));
}

TEST_F(FatalReports, ASlowEndpointIsAbandonedAfterThreeAndAHalfSeconds) {
  std::promise<void> release;
  // The handler holds its answer until the promise is set, so the request stays in flight while
  // the clock moves. The future is shared because each answer copies it.
  server.answer([hold = release.get_future().share()](const Received&, std::size_t) { return Answer{200, {}, hold}; });
  auto sent = std::async(std::launch::async, [&] {
    return client->send_fatal_monitoring_event(client->build_event("fatal", "F", "m", "m", {}, {}));
  });
  ASSERT_TRUE(server.wait_for_count(1));
  clock->fake.advance(3499ms);
  // 3,499 ms of fake time must not end the send; the 50 ms are real time, in which a wrong early
  // return would show. One more millisecond reaches 3,500.
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
  clock->fake.advance(1ms);
  EXPECT_FALSE(sent.get());
  EXPECT_TRUE(logged("[monitoring] fatal ingest send timed out; relying on replay"));
  release.set_value();
}

TEST_F(FatalReports, ACrashWithConsentWritesTheReportAndTriesOneSend) {
  client->monitoring_panic_hook(std::string("index out of bounds"), std::string("src/a.rs:10:5"));
  const auto report = Json::parse(read_text(report_file()));
  EXPECT_EQ(report, (Json{{"location", "src/a.rs:10:5"},
                          {"message", "index out of bounds"},
                          {"timestamp_ms", clock->fake.unix_time_ms()}}));
  ASSERT_EQ(server.count(), 1u);
  const auto event = server.requests()[0].event(0);
  EXPECT_EQ(event["eventCode"], "ORVEL_TOLVIC_PANIC");
  EXPECT_EQ(event["message"], "Orvel Tolvic panic: index out of bounds");
  EXPECT_EQ(event["extra"], report);
  EXPECT_TRUE(fs::exists(report_file())) << "kept until a later launch delivers it";
  EXPECT_TRUE(logged("[monitoring] Orvel Tolvic panic captured: index out of bounds @ src/a.rs:10:5"));

  // A second crash replaces the earlier report, and missing details become fixed texts.
  client->monitoring_panic_hook(std::nullopt, std::nullopt);
  EXPECT_EQ(Json::parse(read_text(report_file()))["message"], "Unknown Tolvic panic");
  EXPECT_EQ(Json::parse(read_text(report_file()))["location"], "unknown");
}

TEST_F(FatalReports, ACrashWithoutConsentWritesNothing) {
  write_text(consent_file(), "false");
  client->monitoring_panic_hook(std::string("boom"), std::nullopt);
  EXPECT_FALSE(fs::exists(report_file()));
  // Not even the folder is created; the crash is only logged.
  EXPECT_FALSE(fs::exists(report_file().parent_path()));
  EXPECT_EQ(server.count(), 0u);
  EXPECT_TRUE(logged("[monitoring] Orvel Tolvic panic: boom @ unknown (diagnostics consent off; not recorded)"));
}

TEST_F(FatalReports, ARunFailureIsSentAtOnceWithoutAReportFile) {
  client->record_run_failure("Orvel run failure: no display", Json{{"error", "no display"}, {"module", "shell"}});
  // Counted right after the call, without settling the queue first: the send is over when the call
  // returns.
  ASSERT_EQ(server.count(), 1u);
  const auto event = server.requests()[0].event(0);
  EXPECT_EQ(event["eventCode"], "ORVEL_RUN_FAILURE");
  EXPECT_EQ(event["severity"], "error");
  EXPECT_EQ(event["module"], "shell");
  EXPECT_EQ(event["message"], "Orvel run failure: no display");
  EXPECT_FALSE(fs::exists(report_file()));
}

// ---- the crash hook in a real process ----

struct HelperRun {
  // Left at its default values when the helper could not be run.
  platform::ProcessOutput output;
  fs::path report;
};

class CrashHook : public TelemetryTest {
 protected:
  // Passes the fixture's root as the helper's folder so that both use the same report path. A
  // failed start is only an EXPECT, since gtest's ASSERT cannot be used in a function that returns
  // a value.
  HelperRun run_helper(const std::string& mode, const std::string& consent, const std::string& url) {
    auto runner = platform::make_process_runner();
    auto output = runner->run({TELEMETRY_CRASH_HELPER, {temp.root().string(), mode, url, consent}});
    EXPECT_TRUE(output) << (output ? "" : output.error());
    return {output ? *output : platform::ProcessOutput{}, report_file()};
  }
};

// The unreachable address keeps the child from delivering anything here, so the single request
// seen later is the replay. The report may be read and written by its owner only.
TEST_F(CrashHook, AnAbortLeavesAReportThatTheNextStartReplaysAndDeletes) {
  const auto run = run_helper("abort", "on", unreachable_url());
  EXPECT_EQ(run.output.exit_code, -1) << "ended by the signal";
  ASSERT_TRUE(fs::exists(run.report)) << run.output.stderr_data;
  const auto report = Json::parse(read_text(run.report));
  EXPECT_EQ(report["message"], "fatal signal SIGABRT");
  EXPECT_EQ(report["location"], "unknown");
  EXPECT_TRUE(report["timestamp_ms"].is_number_integer());
  EXPECT_NE(run.output.stderr_data.find("[monitoring] Orvel Tolvic panic captured: fatal signal SIGABRT"),
            std::string::npos);
  EXPECT_EQ(fs::status(run.report).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The next start, with the endpoint reachable.
  client->replay_pending_fatal_report();
  ASSERT_EQ(server.count(), 1u);
  EXPECT_EQ(server.requests()[0].event(0)["extra"], report);
  EXPECT_FALSE(fs::exists(run.report));
}

TEST_F(CrashHook, ASegmentationFaultIsCaughtOnTheAlternateStack) {
  // The report must name the signal, and the process must still die from it rather than go on
  // after the handler.
  const auto run = run_helper("segv", "on", unreachable_url());
  EXPECT_EQ(run.output.exit_code, -1);
  ASSERT_TRUE(fs::exists(run.report));
  EXPECT_EQ(Json::parse(read_text(run.report))["message"], "fatal signal SIGSEGV");
}

TEST_F(CrashHook, AnUncaughtExceptionIsReportedAndSentAtOnce) {
  const auto run = run_helper("throw", "on", server.url());
  EXPECT_EQ(run.output.exit_code, -1);
  ASSERT_TRUE(fs::exists(run.report));
  const auto report = Json::parse(read_text(run.report));
  EXPECT_EQ(report["message"], "kaboom in helper") << "the abort after the hook does not overwrite the report";
  // One request for two fatal steps: the hook reports the exception, and the SIGABRT that follows
  // sends nothing more.
  ASSERT_EQ(server.count(), 1u);
  EXPECT_EQ(server.requests()[0].event(0)["eventCode"], "ORVEL_TOLVIC_PANIC");
  EXPECT_EQ(server.requests()[0].event(0)["extra"], report);

  // Runs in the same folder, so this report replaces the first one.
  const auto untyped = run_helper("throw-int", "on", unreachable_url());
  EXPECT_EQ(Json::parse(read_text(untyped.report))["message"], "Unknown Tolvic panic");
}

TEST_F(CrashHook, WithoutConsentACrashLeavesNothing) {
  for (const char* mode : {"abort", "throw"}) {
    // The server is reachable here, so a count of zero comes from consent and not from a failed
    // connection.
    const auto run = run_helper(mode, "off", server.url());
    EXPECT_EQ(run.output.exit_code, -1) << mode;
    EXPECT_FALSE(fs::exists(run.report)) << mode;
    EXPECT_NE(run.output.stderr_data.find("(diagnostics consent off; not recorded)"), std::string::npos) << mode;
  }
  EXPECT_EQ(server.count(), 0u);
}

}  // namespace
}  // namespace tovanta::monitoring::testing
