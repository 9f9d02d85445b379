// Remote descriptions and remote ICE candidates through the lane commands.
#include <gtest/gtest.h>

#include "lane_fixture.h"

namespace tovanta::lanes::testing {
namespace {

constexpr const char* kCandidate = "candidate:1 1 UDP 2122260223 10.0.0.5 50000 typ host";
constexpr const char* kOtherCandidate = "candidate:2 1 UDP 2122260223 10.0.0.6 50001 typ srflx";

// Builds a minimal data-channel description. It serves for answers too, since the type travels in
// a separate argument, and extra changes the text without touching the ICE credentials.
std::string offer(const std::string& ufrag, const std::string& pwd, const std::string& extra = "") {
  return "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
         "a=mid:0\r\na=ice-ufrag:" +
         ufrag + "\r\na=ice-pwd:" + pwd + "\r\n" + extra;
}

class LaneSignallingTest : public LaneTest {
 protected:
  std::string apply(const std::string& type, const std::string& sdp, std::uint64_t generation = 1) {
    return answer("screenshare_libdatachannel_runtime_apply_remote_description",
                  with(key("p1", generation), {{"descriptionType", type}, {"sdp", sdp}}));
  }
  // more adds or overrides arguments, such as a usernameFragment, and the reply is the parsed lane
  // snapshot.
  Json add(const std::string& candidate, const Json& more = Json::object()) {
    return command("screenshare_libdatachannel_runtime_add_remote_ice_candidate",
                   with(with(key(), {{"candidate", candidate}}), more));
  }
  Json snapshot() { return command("screenshare_libdatachannel_runtime_snapshot", key()); }
  std::vector<fakes::RtcCall> candidate_calls() {
    std::vector<fakes::RtcCall> found;
    for (auto& call : api.calls()) {
      if (call.function == "rtcAddRemoteCandidate") found.push_back(call);
    }
    return found;
  }
  // Candidates reach the library on a thread of their own, so tests wait for the log line. The
  // count covers the whole test, over all connections made in it.
  bool applied(std::size_t count) {
    return eventually([&] { return count_logs("LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_APPLIED") >= count; });
  }
};

TEST_F(LaneSignallingTest, AnAnswerForAMissingLaneIsIgnored) {
  // Only an offer makes a missing lane. An answer without one gets null and a log line, not a
  // rejection.
  EXPECT_EQ(apply("answer", offer("u", "p")), "null");
  EXPECT_EQ(count_logs("LIBDATACHANNEL_REMOTE_ANSWER_IGNORED lane=surveillance-thumbnail generation=1 "
                       "reason=missing_current_offerer"),
            1u);
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 0u);
}

TEST_F(LaneSignallingTest, AnOfferForAMissingLaneMakesItAndQueuesTheLocalAnswer) {
  const auto reply = Json::parse(apply("offer", offer("u1", "p1")));
  EXPECT_EQ(reply["state"], "connecting");
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 1u);
  // The lane answers by itself: applying the offer also sets the local description, and the next
  // drain hands it out.
  EXPECT_EQ(count_calls("rtcSetLocalDescription"), 1u);

  const std::string local_answer = offer("l1", "lp");
  api.set_text("rtcGetLocalDescription", 1, with_nul(local_answer));
  api.set_text("rtcGetLocalDescriptionType", 1, with_nul("answer"));
  const auto signals = command("screenshare_libdatachannel_runtime_drain_local_signals", key());
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0]["type"], "answer");
  EXPECT_EQ(signals[0]["sdp"], local_answer);

  // A lane that only answered ignores an answer.
  EXPECT_EQ(Json::parse(apply("answer", offer("u1", "p1")))["state"], "connecting");
  EXPECT_EQ(count_logs("reason=stable_or_local_answerer"), 1u);
  // Still the one call from the offer, so the ignored answer never reached the library.
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 1u);
}

TEST_F(LaneSignallingTest, AnAnswerConnectsAnEnsuredLaneOnce) {
  // This lane made the offer itself, so it may take one answer.
  ensure();
  api.fire_data_channel(1, 10);  // a send_binary in "connecting" must not reach the library
  EXPECT_EQ(Json::parse(apply("answer", offer("u1", "p1")))["state"], "connecting");
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_send_binary", with(key(), {{"payload", {1}}})), "false");
  EXPECT_EQ(count_calls("rtcSendMessage"), 0u);
  // The credentials differ from the first answer's, so this is refused because of the lane's state
  // and not as a duplicate.
  EXPECT_EQ(Json::parse(apply("answer", offer("u2", "p2")))["state"], "connecting");
  EXPECT_EQ(count_logs("reason=stable_or_local_answerer"), 1u);
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 1u);
}

TEST_F(LaneSignallingTest, ATypeInAnotherCaseFailsAfterTheLaneIsMade) {
  // The type is compared with its case, so "Offer" is not "offer".
  EXPECT_EQ(apply("Offer", offer("u", "p")), "rejected: unsupported SDP type: Offer");
  EXPECT_NE(answer("screenshare_libdatachannel_runtime_snapshot", key()), "null");
}

TEST_F(LaneSignallingTest, DescriptionsThatNormaliseAlikeAreAppliedOnce) {
  const auto base = offer("u1", "p1");
  ASSERT_NE(apply("offer", base).substr(0, 9), "rejected:");
  // Three spellings of one offer: the same text, one with candidate lines added, and one with bare
  // line feeds and trailing blanks.
  const std::vector<std::string> same = {
      base,
      base + "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\r\na=end-of-candidates\r\n",
      "v=0\no=- 1 2 IN IP4 0.0.0.0\ns=-\nt=0 0\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=mid:0  \n"
      "a=ice-ufrag:u1\na=ice-pwd:p1\t\n",
  };
  // The apply() after << runs only when the check fails, so each text is normally applied once.
  for (const auto& sdp : same) EXPECT_NE(apply("offer", sdp).substr(0, 9), "rejected:") << apply("offer", sdp);
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 1u);
  EXPECT_EQ(count_logs("LIBDATACHANNEL_OFFER_SESSION_REPLACED"), 0u);
  // What the library was given carries no candidate lines.
  apply("offer", base + "a=x:1\r\na=candidate:9 1 UDP 1 10.0.0.9 5000 typ host\r\n");
  // The extra a=x:1 line made that last offer a real change, so a second description went to the
  // library. Argument 1 is its text.
  for (const auto& call : api.calls()) {
    if (call.function == "rtcSetRemoteDescription") {
      EXPECT_EQ(call.args.at(1).find("candidate"), std::string::npos);
    }
  }
}

TEST_F(LaneSignallingTest, ChangedOffersReplaceTheSessionAndReplayCandidates) {
  apply("offer", offer("u1", "p1"));
  add(kCandidate);  // applied at once
  ASSERT_TRUE(applied(1));
  // The session runs with u1, so a candidate marked u2 is kept back instead of being given to the
  // wrong credentials.
  add(kOtherCandidate, {{"usernameFragment", "u2"}});  // waits for a restart to u2
  EXPECT_EQ(count_logs("reason=future_ice_restart_credentials"), 1u);

  // Same credentials: applied and buffered candidates go over.
  apply("offer", offer("u1", "p1", "a=x:1\r\n"));
  EXPECT_EQ(count_logs("LIBDATACHANNEL_OFFER_SESSION_REPLACED lane=surveillance-thumbnail generation=1 "
                       "replayedRemoteIce=2 canReplayRemoteIce=true"),
            1u);
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 2u);
  // Counts on from the first one: the same candidate is applied again because the replacement
  // connection knows nothing of it. The u2 candidate was carried over but still waits, hence one
  // pending below.
  ASSERT_TRUE(applied(2));
  EXPECT_EQ(snapshot()["pendingRemoteIceCount"], 1);

  // New credentials: only candidates without a ufrag or with the new one, and none that were applied.
  apply("offer", offer("u2", "p2"));
  // The first candidate was already applied under u1, so it stays behind. Only the one marked u2
  // goes over, which makes the replay count 1.
  EXPECT_EQ(count_logs("replayedRemoteIce=1 canReplayRemoteIce=false"), 1u);
  ASSERT_TRUE(applied(3));
  EXPECT_EQ(candidate_calls().back().args.at(1), kOtherCandidate);
  EXPECT_TRUE(eventually([&] { return snapshot()["pendingRemoteIceCount"] == 0; }));
  EXPECT_TRUE(eventually([&] { return drops.size() == 2; }));
}

TEST_F(LaneSignallingTest, AClosedLaneIsReplacedByAnEqualOffer) {
  apply("offer", offer("u1", "p1"));
  // A lane made by an offer has no channel of its own, so the remote channel's close is what
  // closes it.
  api.fire_data_channel(1, 10);
  api.fire_closed(10);
  EXPECT_EQ(snapshot()["state"], "closed");
  // On a live lane this equal offer would be skipped as already applied. On a closed one it must
  // build a new session.
  EXPECT_EQ(Json::parse(apply("offer", offer("u1", "p1")))["state"], "connecting");
  EXPECT_EQ(count_logs("LIBDATACHANNEL_OFFER_SESSION_REPLACED"), 1u);
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 2u);
}

TEST_F(LaneSignallingTest, CandidatesAreDedupedTrimmedAndBuffered) {
  // No lane exists yet: the candidate makes one and waits there for a remote description.
  add(kCandidate);
  add(kCandidate);
  // The repeat is not stored twice, but each arrival writes its own log line, so the count below
  // is 2.
  EXPECT_EQ(snapshot()["pendingRemoteIceCount"], 1);
  EXPECT_EQ(count_logs("LIBDATACHANNEL_REMOTE_ICE_BUFFERED lane=surveillance-thumbnail generation=1 "
                       "reason=no_remote_description"),
            2u);

  apply("offer", offer("u1", "p1"));  // the first description applies candidates without a ufrag
  ASSERT_TRUE(applied(1));
  // The leading blank, the "a=" and the line end must all be removed, as the arguments checked
  // below show.
  add(std::string(" a=") + kOtherCandidate + " \r\n");
  ASSERT_TRUE(applied(2));
  const auto calls = candidate_calls();
  ASSERT_EQ(calls.size(), 2u);
  // The arguments are the connection, the candidate and the mid. The command named no mid, and the
  // library is given "0".
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"1", kCandidate, "0"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"1", kOtherCandidate, "0"}));
  add(kCandidate);  // already applied: dropped
  EXPECT_EQ(candidate_calls().size(), 2u);
  EXPECT_EQ(snapshot()["pendingRemoteIceCount"], 0);
}

TEST_F(LaneSignallingTest, ABadPrefixIsCountedAtEveryFlush) {
  apply("offer", offer("u1", "p1"));
  // The text lacks the "candidate:" prefix, so it is refused before any library call and the
  // failure is already in this reply.
  auto reply = add("bogus 1 udp", {{"usernameFragment", "u1"}});
  EXPECT_EQ(reply["remoteIceFailureCount"], 1);
  EXPECT_EQ(reply["lastRemoteIceFailureSource"], "candidate_prefix_invalid");
  EXPECT_EQ(reply["lastRemoteIceFailureReason"], "remote_ice_candidate_rejected");
  EXPECT_EQ(reply["pendingRemoteIceCount"], 1);
  // A valid candidate starts another flush. The bad one is still buffered, so it is checked and
  // counted again, from 1 to 2.
  reply = add(kCandidate, {{"usernameFragment", "u1"}});
  EXPECT_EQ(reply["remoteIceFailureCount"], 2);
  EXPECT_EQ(count_logs("LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_REJECTED lane=surveillance-thumbnail "
                       "generation=1 candidateType=unknown source=candidate_prefix_invalid"),
            2u);
}

TEST_F(LaneSignallingTest, AFailedAddStaysBuffered) {
  apply("offer", offer("u1", "p1"));
  api.script("rtcAddRemoteCandidate", -2);
  add(kCandidate);
  // The failure happens on the candidate's thread, after the command has replied, so the snapshot
  // is read only once the log line is there.
  ASSERT_TRUE(eventually([&] { return count_logs("LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_FAILED") == 1; }));
  EXPECT_EQ(count_logs("error=RuntimeError"), 1u);
  const auto now = snapshot();
  EXPECT_EQ(now["remoteIceFailureCount"], 1);
  EXPECT_EQ(now["lastRemoteIceFailureSource"], "native_add_remote_candidate");
  EXPECT_EQ(now["lastRemoteIceFailureReason"], "remote_ice_apply_failed");
  EXPECT_EQ(now["pendingRemoteIceCount"], 1);
  // Removes the scripted failure, so the next add succeeds.
  api.script("rtcAddRemoteCandidate", std::nullopt);
  add(kCandidate);  // arriving again retries it
  ASSERT_TRUE(applied(1));
}

TEST_F(LaneSignallingTest, CloseWaitsForCandidatesInFlight) {
  apply("offer", offer("u1", "p1"));
  // Holds the candidate inside the library call, so it is still in flight when the lane is closed.
  gated.close_gate();
  add(kCandidate);
  // Closing any earlier could find nothing in flight, and there would be nothing to wait for.
  ASSERT_TRUE(eventually([&] { return count_logs("ADD_REMOTE_CANDIDATE_DISPATCHED") == 1; }));
  answer("screenshare_libdatachannel_runtime_close_lane", with(key(), {{"reason", "x"}}));
  lane_clock->wait_for_pending(1);  // the drop thread polls the in-flight count
  EXPECT_EQ(count_logs("LIBDATACHANNEL_SESSION_DROPPED"), 0u);
  gated.open_gate();
  ASSERT_TRUE(applied(1));  // logged after the in-flight entry is gone
  // Lets the next poll come due on the fake clock. It finds the count at zero and the drop goes
  // on.
  lane_clock->advance(std::chrono::milliseconds(20));
  ASSERT_TRUE(eventually([&] { return count_logs("LIBDATACHANNEL_SESSION_DROPPED reason=close_lane") == 1; }));
  EXPECT_EQ(count_logs("IN_FLIGHT_TIMEOUT"), 0u);
}

TEST_F(LaneSignallingTest, CloseGivesUpOnCandidatesAfterTenSeconds) {
  apply("offer", offer("u1", "p1"));
  gated.close_gate();
  add(kCandidate);
  ASSERT_TRUE(eventually([&] { return count_logs("ADD_REMOTE_CANDIDATE_DISPATCHED") == 1; }));
  answer("screenshare_libdatachannel_runtime_close_lane", with(key(), {{"reason", "x"}}));
  lane_clock->wait_for_pending(1);
  // Reaches the limit in one step while the gate is still closed, so the candidate is certain to
  // be in flight.
  lane_clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(eventually([&] { return count_logs("LIBDATACHANNEL_SESSION_DROPPED reason=close_lane") == 1; }));
  // The timeout line gives the number of candidates left behind, here the one held at the gate.
  EXPECT_EQ(count_logs("LIBDATACHANNEL_SESSION_DROP_IN_FLIGHT_TIMEOUT reason=close_lane inFlight=1"), 1u);
  gated.open_gate();  // the candidate thread then meets a deleted connection
  // Either outcome is accepted, but exactly one must be logged. Waiting for it also sees the
  // candidate's thread through its work before teardown begins.
  ASSERT_TRUE(eventually(
      [&] { return count_logs("ADD_REMOTE_CANDIDATE_APPLIED") + count_logs("ADD_REMOTE_CANDIDATE_FAILED") == 1; }));
}

}  // namespace
}  // namespace tovanta::lanes::testing
