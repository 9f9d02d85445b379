// Lane life cycle, sending, local signals and received payloads through the lane commands.
#include <gtest/gtest.h>

#include <future>

#include "lane_fixture.h"

namespace tovanta::lanes::testing {
namespace {

constexpr const char* kHostCandidate = "candidate:1 1 UDP 2122260223 10.0.0.5 50000 typ host";

class LaneRuntimeTest : public LaneTest {};

TEST_F(LaneRuntimeTest, StatusIsConstantAndTouchesNoRuntime) {
  // Comparing the raw text pins the order of the keys as well as their values.
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_status", Json::object()),
            R"({"available":true,"engine":"libdatachannel","supported_lane":"surveillance-thumbnail",)"
            R"("reason":"libdatachannel_orvel_binding_linked_feature_only"})");
  EXPECT_TRUE(api.calls().empty());
}

TEST_F(LaneRuntimeTest, UnsupportedLaneMakesNothing) {
  // Only ensure_lane rejects the lane by name. The other commands answer with a plain false or
  // null, and none of them creates a peer connection.
  EXPECT_EQ(ensure("p1", 1, "quality-control"), "rejected: unsupported libdatachannel lane: quality-control");
  const auto other = key("p1", 1, "quality-control");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_send_binary", with(other, {{"payload", {1, 2}}})), "false");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_snapshot", other), "null");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_close_lane", with(other, {{"reason", "x"}})), "null");
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 0u);
}

TEST_F(LaneRuntimeTest, EnsureLaneGivesTheSnapshotAndIsIdempotent) {
  // The whole reply is compared as text, so a new, renamed or missing snapshot field fails here.
  EXPECT_EQ(ensure(),
            R"({"engine":"libdatachannel","generation":1,"lane":"surveillance-thumbnail",)"
            R"("lastRemoteIceFailureReason":null,"lastRemoteIceFailureSource":null,"owner":"libdatachannel",)"
            R"("peerId":"p1","pendingIceCount":0,"pendingPayloadCount":0,"pendingRemoteIceCount":0,)"
            R"("remoteIceFailureCount":0,"selectedCandidatePairNominated":false,"selectedCandidatePairPresent":false,)"
            R"("selectedLocalCandidateType":null,"selectedLocalProtocol":null,"selectedRemoteCandidateType":null,)"
            R"("selectedRemoteProtocol":null,"state":"negotiating"})");
  const auto init = api.last_init();
  // A lost message is sent again at most twice and never holds up later ones, which suits a lane
  // where newer data matters more than complete data.
  EXPECT_TRUE(init.reliability.unordered);
  EXPECT_TRUE(init.reliability.unreliable);
  EXPECT_EQ(init.reliability.maxRetransmits, 2u);
  EXPECT_EQ(api.last_init_protocol(), "");

  // The fake numbers connections and channels from one sequence: the first lane has connection 1
  // and channel 2, the next one 3 and 4.
  api.fire_open(2);
  EXPECT_EQ(ensure_json()["state"], "open");  // not reset
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 1u);
  EXPECT_EQ(count_calls("rtcCreateDataChannelEx"), 1u);
  EXPECT_EQ(count_calls("rtcSetLocalDescription"), 1u);

  // The generation is part of the lane's key. Generation 2 gets a connection of its own, and
  // generation 1 stays beside it, still open.
  EXPECT_EQ(ensure_json("p1", 2)["generation"], 2);
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 2u);
  EXPECT_EQ(command("screenshare_libdatachannel_runtime_snapshot", key())["state"], "open");
}

TEST_F(LaneRuntimeTest, SnapshotShowsTheSelectedPairOnlyWhileConnected) {
  ensure();
  // The two lines differ on purpose: one has an "a=" prefix and upper-case words, the other has
  // neither, and both end in a NUL. The snapshot must give plain lower-case values for both.
  api.set_pair(1, with_nul("a=candidate:1 1 UDP 5 10.0.0.5 5000 TYP Host"),
               with_nul("candidate:2 1 tcp 5 10.0.0.6 5000 typ srflx"));
  // The library already has a pair to report, but the connection has not reached RTC_CONNECTED.
  EXPECT_EQ(command("screenshare_libdatachannel_runtime_snapshot", key())["selectedCandidatePairPresent"], false);
  api.fire_state(1, RTC_CONNECTED);
  const auto snapshot = command("screenshare_libdatachannel_runtime_snapshot", key());
  EXPECT_EQ(snapshot["selectedCandidatePairPresent"], true);
  EXPECT_EQ(snapshot["selectedLocalProtocol"], "udp");
  EXPECT_EQ(snapshot["selectedLocalCandidateType"], "host");
  EXPECT_EQ(snapshot["selectedRemoteProtocol"], "tcp");
  EXPECT_EQ(snapshot["selectedRemoteCandidateType"], "srflx");
  // Stays false even with a pair present on a connected lane.
  EXPECT_EQ(snapshot["selectedCandidatePairNominated"], false);
}

TEST_F(LaneRuntimeTest, SendsOnlyOnAnOpenLane) {
  ensure();  // pc 1, channel 2
  const auto send = [&] {
    return answer("screenshare_libdatachannel_runtime_send_binary", with(key(), {{"payload", {7, 8}}}));
  };
  EXPECT_EQ(send(), "false");  // negotiating
  // Negotiating, failed and closed lanes all answer false, and the count below proves that the
  // library was not asked.
  api.fire_error(2, "boom");
  EXPECT_EQ(send(), "false");
  api.fire_closed(2);
  EXPECT_EQ(send(), "false");
  EXPECT_EQ(count_calls("rtcSendMessage"), 0u);
  // An open event makes the lane usable again, even after an error and a close.
  api.fire_open(2);
  EXPECT_EQ(send(), "true");
  ASSERT_EQ(api.sent(2).size(), 1u);
  EXPECT_EQ(api.sent(2)[0], (std::vector<char>{7, 8}));
  // A failure inside the library is a rejection, so a caller can tell it from the plain false of a
  // lane that is not open.
  api.script("rtcSendMessage", -2);
  EXPECT_EQ(send(), "rejected: RuntimeError");
}

TEST_F(LaneRuntimeTest, WithoutAnOwnChannelSendsOnTheLastRemoteOne) {
  // A lane made by a remote candidate has no channel of its own.
  answer("screenshare_libdatachannel_runtime_add_remote_ice_candidate", with(key(), {{"candidate", kHostCandidate}}));
  // Ids 10 and 11 are chosen by the test, clear of the low numbers the fake hands out itself.
  api.fire_data_channel(1, 10);
  api.fire_data_channel(1, 11);
  // Channel 11 is the one that arrived last, so the payload must go there and channel 10 must stay
  // empty.
  api.fire_open(11);
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_send_binary", with(key(), {{"payload", {1}}})), "true");
  EXPECT_TRUE(api.sent(10).empty());
  EXPECT_EQ(api.sent(11).size(), 1u);
}

TEST_F(LaneRuntimeTest, RawSendReadsTheGenerationHeaderStrictly) {
  // The space in the peer id makes the header carry "p%201", so the lane is found only if the
  // header is percent-decoded.
  ensure("p 1", 7);
  api.fire_open(2);
  const auto raw_send = [&](const std::string& generation) {
    return answer("screenshare_libdatachannel_runtime_send_binary_raw", ipc::Bytes{1, 2, 3},
                  {{"x-hv-peer-id", "p%201"}, {"x-hv-lane", kLane}, {"x-hv-generation", generation}});
  };
  // A leading plus sign is accepted and reads as 7, the generation of the lane made above.
  EXPECT_EQ(raw_send("+7"), "true");
  EXPECT_EQ(api.sent(2).size(), 1u);
  // A minus sign, a trailing space and an empty value are each refused with the header's own
  // error, not taken as some other generation.
  for (const std::string bad : {"-7", "7 ", ""}) {
    EXPECT_EQ(raw_send(bad), "rejected: invalid x-hv-generation header") << bad;
  }
}

TEST_F(LaneRuntimeTest, CandidatesWaitForTheLocalOfferAndLeaveAfterIt) {
  ensure();  // the offer was set but cannot be read yet
  const auto drain = [&] { return command("screenshare_libdatachannel_runtime_drain_local_signals", key()); };
  // The candidate arrives while the library has no readable local description. The drain must hold
  // it back, since the other side could not use it before the offer, and the snapshot still counts
  // it as pending.
  api.fire_local_candidate(1, kHostCandidate, "0");
  EXPECT_EQ(drain(), Json::array());
  EXPECT_EQ(command("screenshare_libdatachannel_runtime_snapshot", key())["pendingIceCount"], 1);

  // No description callback is fired here: the drain itself reads the offer from the library once
  // its text is there.
  api.set_text("rtcGetLocalDescription", 1, with_nul(kOfferSdp));
  api.set_text("rtcGetLocalDescriptionType", 1, with_nul("offer"));
  // The description comes first although the candidate was queued before it.
  const auto signals = drain();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0], (Json{{"signalType", "description"},
                              {"peerId", "p1"},
                              {"lane", kLane},
                              {"generation", 1},
                              {"type", "offer"},
                              {"sdp", kOfferSdp}}));
  EXPECT_EQ(signals[1], (Json{{"signalType", "ice-candidate"},
                              {"peerId", "p1"},
                              {"lane", kLane},
                              {"generation", 1},
                              {"candidate", kHostCandidate},
                              {"sdpMid", "0"},
                              {"sdpMLineIndex", nullptr},
                              {"usernameFragment", nullptr}}));
  EXPECT_EQ(count_logs("LIBDATACHANNEL_LOCAL_SIGNALS_DRAINED lane=surveillance-thumbnail generation=1 "
                       "descriptions=1 candidates=1 retained=0"),
            1u);
  EXPECT_EQ(count_logs("LIBDATACHANNEL_LOCAL_CANDIDATE_QUEUED lane=surveillance-thumbnail generation=1 "
                       "candidateType=host queuedLocalSignals=1"),
            1u);

  // Unchanged: not queued again, and no log line.
  EXPECT_EQ(drain(), Json::array());
  EXPECT_EQ(count_logs("LIBDATACHANNEL_LOCAL_SIGNALS_DRAINED"), 1u);
}

TEST_F(LaneRuntimeTest, ANewerOfferTakesThePlaceOfTheQueuedOne) {
  ensure();
  // One extra line is enough to make this a different offer.
  const std::string second = kOfferSdp + "a=x:2\r\n";
  api.fire_local_description(1, kOfferSdp.c_str(), "offer");
  api.fire_local_candidate(1, kHostCandidate, "0");
  // Takes the place of the queued offer, so two signals leave instead of three. The candidate that
  // came between the two offers still follows the description.
  api.fire_local_description(1, second.c_str(), "offer");
  // The drain also reads the library's current description, so it is set to the newer offer to
  // agree with the queue.
  api.set_text("rtcGetLocalDescription", 1, with_nul(second));
  api.set_text("rtcGetLocalDescriptionType", 1, with_nul("offer"));
  const auto signals = command("screenshare_libdatachannel_runtime_drain_local_signals", key());
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0]["sdp"], second);
  EXPECT_EQ(signals[1]["signalType"], "ice-candidate");
}

TEST_F(LaneRuntimeTest, ReceivedPayloadsDrainAsByteArrays) {
  ensure();
  // The time in receivedAtMs comes from this clock.
  lane_clock->set_unix_time_ms(1234);
  // The zero shows that a payload does not end at a NUL. char(255) is negative where char is
  // signed, and must still come out as 255.
  const char bytes[] = {0, char(255), 16};
  api.fire_message(2, bytes, 3);
  EXPECT_EQ(command("screenshare_libdatachannel_runtime_snapshot", key())["pendingPayloadCount"], 1);
  const auto tick = command("screenshare_libdatachannel_runtime_drain_tick", key());
  EXPECT_EQ(
      tick["payloads"],
      Json::array({Json{
          {"generation", 1}, {"lane", kLane}, {"payload", {0, 255, 16}}, {"peerId", "p1"}, {"receivedAtMs", 1234}}}));
  // The snapshot in a tick is taken after its payloads were removed, so it no longer counts them.
  EXPECT_EQ(tick["snapshot"]["pendingPayloadCount"], 0);
  EXPECT_EQ(command("screenshare_libdatachannel_runtime_drain_received_payloads", key()), Json::array());
}

// The page drains on notice instead of polling: a burst of payloads or state changes between two drains is one
// notice, and the drain opens the way for the next one.
TEST_F(LaneRuntimeTest, TellsOnceBetweenDrainsThatALaneHasSomethingToDrain) {
  ensure();         // pc 1, channel 2
  ensure("p2", 4);  // pc 3, channel 4
  EXPECT_TRUE(take_ready().empty());
  const char byte = 1;
  // Two messages and an open event on p1 make one notice, and p2 gets its own. They are listed in
  // the order in which the lanes first had something.
  api.fire_message(2, &byte, 1);
  api.fire_message(2, &byte, 1);
  api.fire_open(2);
  api.fire_message(4, &byte, 1);
  EXPECT_EQ(take_ready(), (std::vector<Json>{key("p1", 1), key("p2", 4)}));

  // Drains p1 alone, so only p1 may give notice again. Both of its payloads come out although
  // there was just one notice.
  EXPECT_EQ(
      command("screenshare_libdatachannel_runtime_drain_tick_batch", Json{{"targets", {key()}}})[0]["payloads"].size(),
      2u);
  api.fire_message(4, &byte, 1);
  EXPECT_TRUE(take_ready().empty());  // p2 was not drained yet
  // A close gives notice by itself, and the message after it is covered by the same notice.
  api.fire_closed(2);
  api.fire_message(2, &byte, 1);
  EXPECT_EQ(take_ready(), (std::vector<Json>{key("p1", 1)}));
  // Draining only the payloads opens the way for the next notice too, as the batch tick did.
  command("screenshare_libdatachannel_runtime_drain_received_payloads", key());
  api.fire_error(2, "boom");
  EXPECT_EQ(take_ready(), (std::vector<Json>{key("p1", 1)}));
}

TEST_F(LaneRuntimeTest, MissingLanesDrainNothing) {
  // Each drain keeps its usual shape when the lane is missing, so a caller needs no special case:
  // empty lists, and null for the snapshot.
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_drain_local_signals", key()), "[]");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_drain_received_payloads", key()), "[]");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_drain_tick", key()), R"({"payloads":[],"snapshot":null})");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_drain_tick_batch", Json{{"targets", Json::array()}}), "[]");
  ensure();
  // A target may be a plain [peer, lane, generation] array or an object, and this batch mixes
  // both.
  const auto batch =
      command("screenshare_libdatachannel_runtime_drain_tick_batch", Json{{"targets", {{"p2", kLane, 1}, key()}}});
  ASSERT_EQ(batch.size(), 2u);
  // A missing lane keeps its place in the batch, with no payloads, a null snapshot and a null
  // error, so results line up with the targets.
  EXPECT_EQ(batch[0], (Json{{"peerId", "p2"},
                            {"lane", kLane},
                            {"generation", 1},
                            {"payloads", Json::array()},
                            {"snapshot", nullptr},
                            {"error", nullptr}}));
  EXPECT_EQ(batch[1]["snapshot"]["state"], "negotiating");
  // The one connection belongs to ensure(): asking to drain p2 did not make a lane for it.
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 1u);
}

TEST_F(LaneRuntimeTest, ReceivedPayloadsAreBoundedOldestFirst) {
  ensure();
  // With room for 256 payloads, 401 arrivals push out the oldest 145. Those carried the bytes 0 to
  // 144, so the first one left holds 145.
  for (int i = 0; i < 401; ++i) {
    const char byte = char(i % 256);
    api.fire_message(2, &byte, 1);
  }
  const auto payloads = command("screenshare_libdatachannel_runtime_drain_received_payloads", key());
  ASSERT_EQ(payloads.size(), screenshare::broadcast::kMaxReceivedPayloads);
  EXPECT_EQ(payloads[0]["payload"], Json::array({145}));  // 401 - 256 dropped
  // "dropped=1" and "dropped=101": the first drop and every 100th after it.
  EXPECT_EQ(count_logs("LIBDATACHANNEL_RECEIVED_PAYLOADS_DROPPED lane=surveillance-thumbnail generation=1 dropped=1"),
            2u);
  EXPECT_EQ(count_logs("LIBDATACHANNEL_RECEIVED_PAYLOADS_DROPPED lane=surveillance-thumbnail generation=1 dropped=101"),
            1u);
  // 145 drops pass the 1st and the 101st but never reach a 201st, so there are two lines in all.
  // The first check also counts 2 because its text is the beginning of the second line.
  EXPECT_EQ(count_logs("LIBDATACHANNEL_RECEIVED_PAYLOADS_DROPPED"), 2u);

  // There is a limit on bytes as well: 33 payloads are far below 256, yet at one mebibyte each
  // only 32 stay.
  const std::vector<char> mebibyte(1024 * 1024, 'x');
  for (int i = 0; i < 33; ++i) api.fire_message(2, mebibyte.data(), int(mebibyte.size()));
  EXPECT_EQ(command("screenshare_libdatachannel_runtime_snapshot", key())["pendingPayloadCount"], 32);
}

TEST_F(LaneRuntimeTest, CloseLaneDropsTheSessionOnItsOwnThread) {
  ensure();
  // The reply does not say that the drop is over, so the block below waits for its end before
  // counting the delete calls.
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_close_lane", with(key(), {{"reason", "bye"}})), "null");
  {
    std::unique_lock lock(drop_mutex);
    drop_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !drops.empty(); });
    // The recorded reason names the command that caused the drop, not the "bye" passed in by the
    // caller.
    ASSERT_EQ(drops, std::vector<std::string>{"close_lane"});
  }
  EXPECT_EQ(count_logs("LIBDATACHANNEL_SESSION_DROPPED reason=close_lane"), 1u);
  EXPECT_EQ(count_calls("rtcDeletePeerConnection"), 1u);
  EXPECT_EQ(count_calls("rtcDeleteDataChannel"), 1u);
  // The lane is gone from the cell, so the same key can be ensured again below without a new
  // generation.
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_snapshot", key()), "null");
  EXPECT_EQ(ensure_json()["state"], "negotiating");  // made from scratch
}

TEST_F(LaneRuntimeTest, ShutdownDropsEveryLaneAndReturnsOnceTheirThreadsEnded) {
  ensure();
  ensure("p2");
  // The 12 seconds run on the fake clock, which nobody advances here, so true can only mean that
  // the drops ended.
  ASSERT_TRUE(cell->shut_down(std::chrono::seconds(12)));
  {
    std::lock_guard lock(drop_mutex);  // no waiting: the drops have ended when shutdown returns
    // Both drops carry the same reason, so the order in which their threads finish does not
    // matter.
    EXPECT_EQ(drops, (std::vector<std::string>{"runtime_dropped", "runtime_dropped"}));
  }
  EXPECT_EQ(count_calls("rtcDeletePeerConnection"), 2u);
  EXPECT_TRUE(cell->shut_down(std::chrono::seconds(12)));  // nothing left to drop
}

// A lane command still inside the library when the application quits: shutdown waits for it and then drops its
// lane; a command after that fails and makes no new runtime over a library that is about to stop.
TEST_F(LaneRuntimeTest, ShutdownWaitsForARunningCommandAndRefusesLaterOnes) {
  // Holding creation stops ensure() in the middle of a library call, which is the state this test
  // needs.
  gated.close_gate(/*hold_creation=*/true);
  auto running = std::async(std::launch::async, [&] { return ensure(); });
  // Without this wait, shutdown could start first and the command would be refused instead of
  // waited for.
  gated.wait_until_held(1);
  // Taken before shutdown starts, so that one more pending timer proves it has reached its wait.
  const auto timers_before = lane_clock->pending_timers();
  auto shutdown = std::async(std::launch::async, [&] { return cell->shut_down(std::chrono::seconds(12)); });
  lane_clock->wait_for_pending(timers_before + 1);  // the wait for the running command, with its limit
  // Real time passes but the fake clock stands still, so the limit cannot end the wait. Only the
  // held command keeps shutdown from returning.
  EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  gated.open_gate();
  // The running command still gets its normal reply although shutdown has begun.
  EXPECT_EQ(Json::parse(running.get())["state"], "negotiating");
  EXPECT_TRUE(shutdown.get());
  {
    std::lock_guard lock(drop_mutex);  // the running command's lane was dropped before shutdown returned
    EXPECT_EQ(drops, std::vector<std::string>{"runtime_dropped"});
  }
  EXPECT_EQ(count_calls("rtcDeletePeerConnection"), 1u);

  EXPECT_EQ(ensure("p2"), "rejected: libdatachannel runtime missing after init");
  // Before shutdown a missing lane gives "null". Now the runtime itself is gone, so even a read is
  // rejected.
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_snapshot", key()),
            "rejected: libdatachannel runtime missing after init");
  // Still the one connection from the first command: ensure("p2") never reached the library.
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 1u);
}

TEST(RunningCount, AWaitEndsWithTheLastThreadOrAtItsLimit) {
  fakes::FakeClock clock;
  auto threads = std::make_shared<screenshare::broadcast::RunningCount>();
  // Nothing runs, so this returns on the calling thread although the clock never moves.
  EXPECT_TRUE(threads->wait_until_none(clock, std::chrono::seconds(1)));  // none running

  threads->started();
  threads->started();
  auto waiting =
      std::async(std::launch::async, [&] { return threads->wait_until_none(clock, std::chrono::seconds(1)); });
  // The pending timer shows that the other thread is already waiting, so the first ended() below
  // really meets a waiter.
  clock.wait_for_pending(1);  // the wait's limit
  threads->ended();
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // one still runs
  threads->ended();
  EXPECT_TRUE(waiting.get());
  // A timer left behind would also satisfy the next wait_for_pending(1) too early.
  EXPECT_EQ(clock.pending_timers(), 0u);  // the limit is cancelled

  // The count can rise again after reaching zero. This thread never ends, so only the limit can
  // finish the wait.
  threads->started();
  auto stuck = std::async(std::launch::async, [&] { return threads->wait_until_none(clock, std::chrono::seconds(1)); });
  clock.wait_for_pending(1);
  // Advancing by exactly the limit is enough, and false tells the caller that something still
  // runs.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(stuck.get());
}

}  // namespace
}  // namespace tovanta::lanes::testing
