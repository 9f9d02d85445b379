/*
 * Tests the way of an event from a record call through the queue and the worker to the ingest
 * server. Recording only queues the event; the worker gathers for 0.2 seconds, groups events into
 * requests and then retries, holds, splits or drops them according to the answer. Time comes from
 * a fake clock, so long holds pass quickly, and settle() has to run before a test counts what was
 * delivered. Log lines are checked as well, since they tell why events were dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "monitoring/telemetry_support.h"

namespace tovanta::monitoring::testing {
namespace {

// Puts the code into the event code, the message and the extra data, so that a test can tell its
// events apart.
void warn(TelemetryClient& client, const std::string& code) {
  client.record_monitoring_warning(code, "message " + code, Json{{"n", code}});
}

TEST_F(TelemetryTest, WithoutConsentNothingIsQueued) {
  ASSERT_TRUE(client->set_consent(false, std::nullopt));
  warn(*client, "E1");
  client->record_command_failure("get_path", "boom", {});
  EXPECT_TRUE(client->worker_idle()) << "no worker is started without consent";
  EXPECT_EQ(server.count(), 0u);
  // The failure still reaches the local log; consent governs what is sent.
  EXPECT_TRUE(logged("[monitoring][command] get_path failed: boom"));
}

TEST_F(TelemetryTest, HundredAndTwentyEventsTravelAsFiftyFiftyAndTwenty) {
  ASSERT_TRUE(client->set_consent(true, std::string("device-9")));
  // All 120 are queued before the clock is moved on, so they fall into one gathering pause and are
  // split at 50 per request, oldest first.
  for (int i = 0; i < 120; ++i) warn(*client, "E" + std::to_string(i));
  ASSERT_TRUE(settle());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].events(), 50u);
  EXPECT_EQ(requests[1].events(), 50u);
  EXPECT_EQ(requests[2].events(), 20u);
  EXPECT_EQ(requests[0].event(0)["eventCode"], "E0");
  EXPECT_EQ(requests[2].event(19)["eventCode"], "E119");
  EXPECT_FALSE(requests[0].authorization);

  // Stamped at send time; the body is compact with sorted keys.
  const auto& first = requests[0].event(0);
  EXPECT_EQ(first["release"], "halvorn@0.7.0+orvel-tolvic.prod");
  EXPECT_EQ(first["environment"], "production");
  EXPECT_EQ(first["deviceId"], "device-9");
  EXPECT_EQ(first["severity"], "warn");
  EXPECT_EQ(first["tags"], Json::object());
  EXPECT_EQ(requests[0].body, compact_json(requests[0].json));
}

// Each event keeps the credentials that were current when it was recorded, though all five are
// sent later. Neighbours with the same credentials share a request, so the five become 2, 1 and 2.
TEST_F(TelemetryTest, ACredentialChangeStartsANewRequest) {
  client->set_auth(std::string("token-a"), server.origin());
  warn(*client, "A1");
  warn(*client, "A2");
  client->set_auth(std::string("token-b"), server.origin());
  warn(*client, "B1");
  client->set_auth(std::nullopt, std::nullopt);
  warn(*client, "N1");
  warn(*client, "N2");
  ASSERT_TRUE(settle());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].authorization, "Bearer token-a");
  EXPECT_EQ(requests[0].events(), 2u);
  EXPECT_EQ(requests[1].authorization, "Bearer token-b");
  EXPECT_EQ(requests[1].events(), 1u);
  EXPECT_EQ(requests[2].authorization, std::nullopt);
  EXPECT_EQ(requests[2].events(), 2u);
  EXPECT_FALSE(logged("token-a"));
  EXPECT_FALSE(logged("token-b"));
}

TEST_F(TelemetryTest, TheTokenTravelsOnlyToItsOwnOrigin) {
  IngestServer other(clock.get());
  client->set_auth(std::string("secret-token"), server.origin());
  // The target changes but the token stays tied to the origin given to set_auth.
  client->apply_monitoring_configuration(other.url(), true, std::nullopt, std::nullopt);
  warn(*client, "X1");
  ASSERT_TRUE(settle());
  ASSERT_EQ(other.count(), 1u);
  EXPECT_EQ(other.requests()[0].authorization, std::nullopt);
  EXPECT_TRUE(logged("[monitoring] ingest bearer withheld: target origin Some(\"" + other.origin() +
                     "\") is not the token origin " + server.origin()));

  // A redirect from the token's origin elsewhere is not followed: the token cannot reach the other server.
  client->apply_monitoring_configuration(server.url(), true, std::nullopt, std::nullopt);
  // A followed 307 would repeat the POST at the other server. The answer is also final: the event
  // is dropped without a retry.
  server.answer_always(307, {{"Location", other.url()}});
  warn(*client, "X2");
  ASSERT_TRUE(settle());
  EXPECT_EQ(server.requests().back().authorization, "Bearer secret-token");
  EXPECT_EQ(other.count(), 1u);
  EXPECT_TRUE(logged("[monitoring] ingest dropped 1 event(s): HTTP 307 Temporary Redirect"));

  // A target that is not a plain URL never gets the token.
  client->apply_monitoring_configuration("http://user@127.0.0.1/x", true, std::nullopt, std::nullopt);
  warn(*client, "X3");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(
      logged("[monitoring] ingest bearer withheld: target origin None is not the token origin " + server.origin()));
  EXPECT_FALSE(logged("secret-token"));
}

TEST_F(TelemetryTest, TheEventAfterAFullQueueIsDropped) {
  warn(*client, "FIRST");
  // Without this wait FIRST could still take a place in the queue, and the numbers below would
  // shift by one.
  ASSERT_TRUE(clock->next_wakeup(10s)) << "the worker holds the first event in its gathering pause";
  for (int i = 1; i <= 257; ++i) warn(*client, "Q" + std::to_string(i));
  EXPECT_EQ(lines_containing("[monitoring] ingest queue full; dropped"), 1u);
  EXPECT_TRUE(logged("[monitoring] ingest queue full; dropped Q257"));
  ASSERT_TRUE(settle());
  // FIRST in the worker's hands plus 256 queued events; Q257 found the queue full.
  EXPECT_EQ(server.total_events(), 257u);
}

TEST_F(TelemetryTest, ThreeServiceUnavailableAnswersDropTheEventsAfterOneAndTwoSeconds) {
  server.answer_always(503);
  const auto start = clock->now();
  warn(*client, "E");
  ASSERT_TRUE(settle());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NEAR(requests[1].at_seconds - requests[0].at_seconds, 1.0, 1e-9);
  EXPECT_NEAR(requests[2].at_seconds - requests[1].at_seconds, 2.0, 1e-9);
  // 0.2 s of gathering, then 1 s and 2 s between the three attempts; no wait follows the last.
  EXPECT_NEAR(clock->seconds_elapsed(start), 3.2, 1e-9);
  EXPECT_TRUE(logged("[monitoring] ingest HTTP 503 Service Unavailable attempt 1; waiting 1s"));
  EXPECT_TRUE(logged("[monitoring] ingest HTTP 503 Service Unavailable attempt 2; waiting 2s"));
  EXPECT_TRUE(logged("[monitoring] ingest dropped 1 event(s): HTTP 503 Service Unavailable"));
}

TEST_F(TelemetryTest, RetryAfterDecidesTheWait) {
  struct Case {
    std::string header;
    double wait;
  };
  // 5000 is clamped to 1800, a negative number or a past date means retry at once, and unreadable
  // text falls back to the usual first wait of 1 s.
  const Case cases[] = {{"5000", 1800}, {"-3", 0}, {"Sun, 06 Nov 1994 08:49:37 GMT", 0}, {"abc", 1}};
  for (const auto& c : cases) {
    // Each case makes exactly two requests, so the even index is the refused one and the odd index
    // its retry, from one case to the next.
    server.answer([&](const Received&, std::size_t index) {
      return index % 2 == 0 ? Answer{429, {{"Retry-After", c.header}}} : Answer{200};
    });
    const std::size_t before = server.count();
    warn(*client, "R");
    ASSERT_TRUE(settle());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2) << c.header;
    EXPECT_NEAR(requests[before + 1].at_seconds - requests[before].at_seconds, c.wait, 1e-9) << c.header;
  }
  EXPECT_TRUE(logged("[monitoring] ingest HTTP 429 Too Many Requests attempt 1; waiting 1800s"));
}

TEST_F(TelemetryTest, TooLargeSplitsInHalvesAndDropsASingleEvent) {
  // Seven events are refused and go out again as 4 and 3, the larger half first and the order
  // kept: S0 to S3, then S4 to S6.
  server.answer([](const Received& request, std::size_t) { return Answer{request.events() > 4 ? 413 : 200}; });
  for (int i = 0; i < 7; ++i) warn(*client, "S" + std::to_string(i));
  ASSERT_TRUE(settle());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].events(), 7u);
  EXPECT_EQ(requests[1].events(), 4u);
  EXPECT_EQ(requests[2].events(), 3u);
  EXPECT_EQ(requests[2].event(0)["eventCode"], "S4");
  EXPECT_TRUE(logged("[monitoring] ingest body too large (HTTP 413 Payload Too Large) for 7 event(s)"));

  server.answer_always(413);
  // A single event cannot be split, so it is dropped after one request, the fourth in all.
  warn(*client, "ONE");
  ASSERT_TRUE(settle());
  EXPECT_EQ(server.count(), 4u);
  EXPECT_TRUE(logged("[monitoring] ingest dropped 1 event: HTTP 413 Payload Too Large for a single event"));
}

TEST_F(TelemetryTest, AMissingRouteIsRetriedEveryMinuteForHalfAnHour) {
  server.answer_always(404);
  warn(*client, "E");
  ASSERT_TRUE(settle());
  const auto requests = server.requests();
  // The first attempt plus 30 retries, 60 s apart, cover the 1,800 s.
  ASSERT_EQ(requests.size(), 31u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_NEAR(requests[i].at_seconds - requests[i - 1].at_seconds, 60.0, 1e-9);
  }
  EXPECT_TRUE(logged("[monitoring] ingest route not available (HTTP 404 Not Found); holding 1 event(s)"));
  EXPECT_TRUE(logged("[monitoring] ingest route still missing after 1800s; dropped 1 event(s)"));
}

TEST_F(TelemetryTest, WithdrawingConsentDuringAHoldDropsTheEventsWithinASecond) {
  // 405 leads to the same kind of hold as 404.
  server.answer_always(405);
  warn(*client, "E");
  ASSERT_TRUE(clock->run_until([&] { return server.count() == 1; }));
  // Let ten seconds of the hold pass, then withdraw.
  const auto hold_start = clock->now();
  ASSERT_TRUE(clock->run_until([&] { return clock->seconds_elapsed(hold_start) >= 10; }));
  ASSERT_TRUE(client->set_consent(false, std::nullopt));
  const auto withdrawn_at = clock->now();
  ASSERT_TRUE(settle());
  // The pause of a minute is not slept through in one piece: consent is looked at again within a
  // second.
  EXPECT_LE(clock->seconds_elapsed(withdrawn_at), 1.0);
  EXPECT_EQ(server.count(), 1u);
  EXPECT_TRUE(logged("[monitoring] ingest gated off while holding; dropped 1 event(s)"));
}

// The pauses grow by 5 s, from 5 up to 30, and then stay there. The attempt at 585 s still goes on
// holding; the one at 615 s is the first past ten minutes.
TEST_F(TelemetryTest, AnUnreachableEndpointIsHeldWithGrowingPausesThenGivenUp) {
  client->apply_monitoring_configuration(unreachable_url(), true, std::nullopt, std::nullopt);
  warn(*client, "E");
  ASSERT_TRUE(settle());
  // This notice comes once per hold, while the one with the colon comes once per attempt.
  EXPECT_EQ(lines_containing("[monitoring] ingest unreachable; holding 1 event(s)"), 1u);
  // Attempts at 0, 5, 15, 30, 50, 75 and then every 30 s; the one at 615 s gives up.
  EXPECT_EQ(lines_containing("[monitoring] ingest unreachable: "), 24u);
  EXPECT_TRUE(logged("[monitoring] ingest unreachable for 615s; gave up holding, dropped 1 event(s)"));
}

TEST_F(TelemetryTest, HeldEventsAreDeliveredWhenTheEndpointComesBack) {
  const std::string dead = unreachable_url();
  client->apply_monitoring_configuration(dead, true, std::nullopt, std::nullopt);
  warn(*client, "E");
  // Two failures show that the event is already held. The new address is then used for it, so the
  // target is not fixed when an event is recorded.
  ASSERT_TRUE(clock->run_until([&] { return lines_containing("[monitoring] ingest unreachable: ") >= 2; }));
  client->apply_monitoring_configuration(server.url(), true, std::nullopt, std::nullopt);
  ASSERT_TRUE(settle());
  EXPECT_EQ(server.count(), 1u);
  EXPECT_TRUE(logged("[monitoring] ingest reachable again; delivered 1 held event(s)"));
}

TEST_F(TelemetryTest, WithoutATargetTheWorkerWaitsAMinuteThenDrops) {
  client->apply_monitoring_configuration(std::nullopt, true, std::nullopt, std::nullopt);
  const auto start = clock->now();
  warn(*client, "E");
  ASSERT_TRUE(settle());
  // 0.2 s of gathering plus the 60 s wait for a target.
  EXPECT_NEAR(clock->seconds_elapsed(start), 60.2, 1e-9);
  EXPECT_TRUE(logged("[monitoring] no ingest target; dropped 1 event(s)"));

  // A target configured during the wait is used.
  warn(*client, "F");
  const auto second = clock->now();
  // Five seconds put the worker past its gathering pause and inside the wait for a target.
  ASSERT_TRUE(clock->run_until([&] { return clock->seconds_elapsed(second) >= 5; }));
  client->apply_monitoring_configuration(server.url(), true, std::nullopt, std::nullopt);
  ASSERT_TRUE(settle());
  ASSERT_EQ(server.count(), 1u);
  EXPECT_EQ(server.requests()[0].event(0)["eventCode"], "F");
}

TEST_F(TelemetryTest, CommandFailureEventCarriesTheCallFacts) {
  // The facts of the call go in twice: as tags, and in `extra` beside the command name and the
  // error text.
  client->record_command_failure("get_path", "Unknown path type: x", {{"path_name", "x"}});
  ASSERT_TRUE(settle());
  ASSERT_EQ(server.count(), 1u);
  const auto event = server.requests()[0].event(0);
  EXPECT_EQ(event["eventCode"], "ORVEL_COMMAND_FAILURE");
  EXPECT_EQ(event["severity"], "error");
  EXPECT_EQ(event["module"], "get_path");
  EXPECT_EQ(event["message"], "Orvel command failure [get_path]: Unknown path type: x");
  EXPECT_EQ(event["tags"], (Json{{"path_name", "x"}}));
  EXPECT_EQ(event["extra"], (Json{{"orvel_command", "get_path"},
                                  {"orvel_command_error_message", "Unknown path type: x"},
                                  {"path_name", "x"}}));
  // The timestamp is taken at recording; settle() has since moved the clock on by the 200 ms
  // gathering pause, which is subtracted here.
  EXPECT_EQ(event["timestamp"], std::to_string(clock->fake.unix_time_ms() - 200));
  EXPECT_TRUE(logged("[monitoring][command] get_path failed: Unknown path type: x"));

  client->record_monitoring_warning("ORVEL_BOOTSTRAP_DRAG_FALLBACK", "fallback", Json{{"timeout_ms", 15000}});
  ASSERT_TRUE(settle());
  const auto warning = server.requests()[1].event(0);
  // Without a module key in the extra data, the default name is used.
  EXPECT_EQ(warning["module"], "orvel-tolvic");
  EXPECT_EQ(warning["tags"], Json::object());
  EXPECT_EQ(warning["extra"], (Json{{"timeout_ms", 15000}}));
}

TEST_F(TelemetryTest, AnOversizedEventIsDroppedBeforeTheQueue) {
  auto event = client->build_event("warn", "HUGE", "m", "m", Json::object(), Json::object());
  event[std::string(70000, 'k')] = 1;  // keys are never shortened
  // The size is checked within this call, so the log line is there as soon as it returns and the
  // worker gets nothing to do.
  client->enqueue_monitoring_event(std::move(event));
  EXPECT_TRUE(logged("[monitoring] ingest event over 65536B even reduced; dropped HUGE"));
  EXPECT_TRUE(client->worker_idle());
}

}  // namespace
}  // namespace tovanta::monitoring::testing
