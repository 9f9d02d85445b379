// The quality, backend, statistics and diagnostics commands through the IPC dispatcher, and the JSON form of the
// statistics record.

#include <gtest/gtest.h>

#include "screenshare/broadcast/broadcast_commands_support.h"
#include "screenshare/broadcast/stats_json.h"

namespace tovanta::broadcast_test {
namespace {

// Every key of a fresh session's statistics, in order.
constexpr std::string_view kFreshStats =
    R"({"sessionId":"s","peerCount":0,"connectingPeerCount":0,"connectedPeerCount":0,"disconnectedPeerCount":0,)"
    R"("failedPeerCount":0,"weakPeerCount":0,"framesPushed":0,"bytesPushed":0,"lastFrameTimestamp":null,)"
    R"("droppedDeltaFrames":0,"keyframesRequested":0,"recentKeyframeRequests":0,"lastKeyframeRequestAtMs":null,)"
    R"("lastJoinKeyframeAtMs":null,"lastRecoveryKeyframeAtMs":null,"qualityIntent":"auto","qualityPreset":"auto",)"
    R"("encoderInstances":1,"handshakeInFlight":0,"handshakeQueueDepth":0,"handshakeQueueTimeouts":0,)"
    R"("transportBytesSentSum":0,"lastNetworkSampleAtMs":null,"selectedPairRttMsMax":null,)"
    R"("selectedPairAvailableOutgoingBitrateMin":null,"framesDroppedBeforeSendReady":0,"lockWaitCount":0,)"
    R"("lockWaitMsSum":0,"lockWaitMsMax":0,"runtimeSummary":{"effectiveQualityPreset":"auto","admissionLimit":4,)"
    R"("admissionInFlight":0,"admissionQueueDepth":0,"admissionTimeouts":0,"recentPliCount":0,"recentFirCount":0,)"
    R"("recentNackCount":0,"recoveryKeyframeRequests":0,"joinKeyframeRequests":0,"debouncedKeyframeRequests":0,)"
    R"("qualityAutoForcedLowUntilMs":null,"transportBytesSentSumRecent":0,"rttMsMaxRecent":null,)"
    R"("availableOutgoingBitrateMinRecent":null,"sampledPeerCount":0},"peerNetworkSummary":null,)"
    R"("peerDiagnostics":[]})";

// Pins the JSON form of two records as exact text, so a renamed, moved, added or dropped key fails
// here. The count of 33 covers top-level keys only: runtimeSummary is one of them, however many
// fields it holds.
TEST(StatsJson, TheRecordKeepsItsThirtyThreeKeysInOrder) {
  bc::BroadcastStats stats;
  stats.session_id = "s";
  const auto json = bc::to_json(stats);
  EXPECT_EQ(json.size(), 33u);
  EXPECT_EQ(json.dump(), kFreshStats);

  bc::PeerNetworkSummary summary;
  summary.sampled_at_ms = 5;
  // In doubles this sum is not exactly 0.3. The expected 0.30000000000000004 shows that the number
  // is written with all the digits needed to read it back, not rounded for display.
  summary.total_send_mbps = 0.1 + 0.2;
  // JSON has no NaN, so the record must come out with null here; the untouched median beside it
  // stays 0.0.
  summary.loss_pct_max = std::numeric_limits<double>::quiet_NaN();
  // The fields are positional: peer id, send rate, loss, round trip, nack delta, pli delta. The
  // missing send rate must appear as null rather than vanish from the object.
  summary.worst_peers = {{"p", std::nullopt, 12.5, 40.0, 1, 2}};
  EXPECT_EQ(bc::to_json(summary).dump(),
            R"({"sampledAtMs":5,"peerCount":0,"totalSendMbps":0.30000000000000004,"lossPctMax":null,)"
            R"("lossPctMedian":0.0,"rttMsMedian":null,"rttMsMax":null,"nackDeltaSum":0,"pliDeltaSum":0,)"
            R"("worstPeers":[{"peerId":"p","sendKbps":null,"lossPct":12.5,"rttMs":40.0,"nackDelta":1,"pliDelta":2}]})");
}

using StatsCommandsTest = BroadcastCommandsTest;

// Compares the whole reply as text, so key order and the three bitrates of the quality contract
// are fixed too. The command is called without a session id.
TEST_F(StatsCommandsTest, BackendInfoIsFixedAndNeedsNoSession) {
  EXPECT_EQ(answer("screenshare_broadcast_get_backend_info", Json::object()),
            R"({"backend_name":"peerkit-h264-broadcast","supports_real_webrtc_transport":true,)"
            R"("supports_external_direct_interop":true,"quality_contract":[["low","Low",4000000],)"
            R"(["medium","Medium",6000000],["high","High",8000000]],"signaling_contract":{)"
            R"("local_offer_owner":"native-broadcast-backend","local_ice_owner":"native-broadcast-backend",)"
            R"("remote_answer_owner":"brisvel-signaling-bridge","remote_ice_owner":"brisvel-signaling-bridge",)"
            R"("transport_scope":"teacher-to-student-broadcast-only"},"sender_scale_plan":["summary-stats-v2",)"
            R"("rtcp-controller-v2","tolvic-quality-controller-v2","actorization-admission-v2","rtp-fanout-spike",)"
            R"("aes-gcm-experiment"],"default_track_mode":"sample","supports_rtp_fanout_spike":true,)"
            R"("supports_aes_gcm_preference":true})");
  // Asking for backend information must not create a session as a side effect.
  EXPECT_TRUE(state->broadcast_sessions.empty());
}

// Read commands on an id nobody has used answer a placeholder that carries the asked id, and they
// leave the session map as it was.
TEST_F(StatsCommandsTest, UnknownSessionsAnswerTheEmptyRecordWithoutCreatingOne) {
  const auto stats = parse_json(answer("screenshare_broadcast_get_stats", Json{{"sessionId", "nope"}})).value();
  EXPECT_EQ(stats["sessionId"], "nope");
  EXPECT_EQ(stats["qualityPreset"], "auto");
  // Here the placeholder differs from the record of a fresh session: encoderInstances is 0 instead
  // of 1 and runtimeSummary is null instead of an object.
  EXPECT_EQ(stats["encoderInstances"], 0);
  EXPECT_TRUE(stats["runtimeSummary"].is_null());
  EXPECT_TRUE(stats["peerNetworkSummary"].is_null());
  EXPECT_EQ(stats["peerDiagnostics"], Json::array());
  // Both reports embed the same record that get_stats returns, so the three commands must agree
  // for an unknown id.
  for (const auto* command : {"screenshare_broadcast_get_summary", "screenshare_broadcast_get_diagnostics"}) {
    const auto report = parse_json(answer(command, Json{{"sessionId", "nope"}})).value();
    EXPECT_EQ(report["stats"], stats) << command;
    EXPECT_EQ(report["track_mode"], "sample") << command;
  }
  // A single peer's diagnostics have no placeholder: an unknown session gives null, which is not a
  // rejection.
  EXPECT_EQ(answer("screenshare_broadcast_get_peer_diagnostics", Json{{"sessionId", "nope"}, {"peerId", "p"}}), "null");
  EXPECT_TRUE(state->broadcast_sessions.empty());
}

// The refused preset goes first on purpose: while the map is still empty, it can be seen that a
// bad argument fails before any session is made. The accepted call then sets the preset that
// get_stats reads back.
TEST_F(StatsCommandsTest, QualityPresetIsSetThroughTheSessionAndCapitalisedTextsAreRefused) {
  EXPECT_EQ(
      answer("screenshare_broadcast_set_quality_preset", Json{{"options", {{"session_id", "s"}, {"preset", "Low"}}}}),
      "rejected: invalid args `options` for command `screenshare_broadcast_set_quality_preset`: unknown variant "
      "`Low`, expected one of `auto`, `low`, `medium`, `high`");
  EXPECT_TRUE(state->broadcast_sessions.empty());
  EXPECT_EQ(answer("screenshare_broadcast_set_quality_preset",
                   Json{{"options", {{"session_id", "s"}, {"preset", "medium"}}}}),
            "null");
  const auto stats = parse_json(answer("screenshare_broadcast_get_stats", Json{{"sessionId", "s"}})).value();
  // The chosen preset must show in three places: the intent, the preset in use and the runtime
  // summary.
  EXPECT_EQ(stats["qualityIntent"], "medium");
  EXPECT_EQ(stats["qualityPreset"], "medium");
  EXPECT_EQ(stats["runtimeSummary"]["effectiveQualityPreset"], "medium");
  EXPECT_EQ(stats["lockWaitCount"].get<int>() > 0, true);  // collect_summary copies the lock counters
}

TEST_F(StatsCommandsTest, PeerDiagnosticsMatchThePeerIdExactly) {
  const auto created =
      answer("screenshare_broadcast_create_peer", Json{{"options", {{"session_id", "s"}, {"peer_id", "Student"}}}});
  // A rejection is plain text that does not parse as JSON, so this stops the test with the reply
  // printed.
  ASSERT_TRUE(parse_json(created)) << created;
  const auto record =
      parse_json(answer("screenshare_broadcast_get_peer_diagnostics", Json{{"sessionId", "s"}, {"peerId", "Student"}}));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["peerId"], "Student");
  // The test never hands the peer a remote answer, and the verdict reports just that state.
  EXPECT_EQ((*record)["transportDiagnosisVerdict"], "answer_not_applied");
  // The lookup is case-sensitive: "student" does not find "Student" and answers null.
  EXPECT_EQ(answer("screenshare_broadcast_get_peer_diagnostics", Json{{"sessionId", "s"}, {"peerId", "student"}}),
            "null");
  const auto report = parse_json(answer("screenshare_broadcast_get_diagnostics", Json{{"sessionId", "s"}})).value();
  // Still one entry, so the failed lookup above did not add a peer.
  EXPECT_EQ(report["stats"]["peerDiagnostics"].size(), 1u);
}

}  // namespace
}  // namespace tovanta::broadcast_test
