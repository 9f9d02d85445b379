// Remote descriptions and candidates: queueing before the answer, the drain, stale generations and the ledger.

#include "screenshare/broadcast/remote_ice.h"

#include <gtest/gtest.h>

#include "screenshare/broadcast/broadcast_support.h"

namespace tovanta::broadcast_test {
namespace {

// Exercises how a session takes a viewer's answer and ICE candidates. The fixture prepares an
// answer without applying it, so each test picks the order: candidates added earlier wait in the
// peer's pending list until set_remote_description drains it, later ones go straight to the
// connection. Outcomes are read from the fake connection, the log lines and the peer's ledger.
// Failures are armed with fail_next before the call they are meant to hit.
const std::string kCandidateA = "candidate:1 1 udp 2122260223 192.168.1.30 50001 typ host";
const std::string kCandidateB = "candidate:2 1 udp 2122260222 192.168.1.30 50002 typ host";
// The one candidate with a related address: its raddr and rport appear in the logged key, where a
// host candidate shows "-".
const std::string kCandidateC =
    "candidate:3 1 udp 1686052607 203.0.113.7 50003 typ srflx raddr 192.168.1.30 rport 50003";

// Swaps the value of the first ice-ufrag line and keeps its line ending. The SDP must contain such
// a line, since replace throws std::out_of_range when the search finds nothing.
std::string with_ufrag(std::string sdp, const std::string& ufrag) {
  const auto at = sdp.find("a=ice-ufrag:");
  const auto end = sdp.find("\r\n", at);
  return sdp.replace(at, end - at, "a=ice-ufrag:" + ufrag);
}

TEST(BroadcastUfragFingerprint, IsTheTrimmedSha256Prefix) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
  EXPECT_EQ(bc::ice_ufrag_fingerprint("abc"), "sha256:ba7816bf8f01cfea");
  // Surrounding white space is removed before hashing, and the first 8 bytes of the digest are
  // kept as 16 hex digits.
  EXPECT_EQ(bc::ice_ufrag_fingerprint(" abc\t"), "sha256:ba7816bf8f01cfea");
  // Blank text has no fingerprint, just like a missing ufrag, instead of the hash of an empty
  // text.
  EXPECT_EQ(bc::ice_ufrag_fingerprint("  "), std::nullopt);
  EXPECT_EQ(bc::ice_ufrag_fingerprint(std::nullopt), std::nullopt);
  // The first argument is a finished fingerprint, the second the raw ufrag, which is trimmed and
  // hashed for the comparison. If either is missing they count as matching, so a candidate without
  // a ufrag is not taken for stale.
  EXPECT_TRUE(bc::ufrag_matches_answer(std::nullopt, "x"));
  EXPECT_TRUE(bc::ufrag_matches_answer(bc::ice_ufrag_fingerprint("abc"), std::nullopt));
  EXPECT_TRUE(bc::ufrag_matches_answer(bc::ice_ufrag_fingerprint("abc"), " abc"));
  EXPECT_FALSE(bc::ufrag_matches_answer(bc::ice_ufrag_fingerprint("abc"), "abd"));
}

class RemoteIceTest : public BroadcastTest {
 protected:
  std::shared_ptr<bc::BroadcastSessionHandle> session;
  Student student;

  void SetUp() override {
    BroadcastTest::SetUp();
    session = make_session("s");
    const auto offer = create(session, "p").offer_sdp;
    // Only builds the answer. The session has no remote description until a test calls answer().
    student = answer_offer(engine->fake, offer);
  }

  // Without a ufrag the candidate cannot be tied to an answer generation, so the stale check lets
  // it through.
  Status add(const std::string& candidate, std::optional<std::string> ufrag = std::nullopt) {
    return run(session->add_ice_candidate("p", candidate, "0", 0, std::move(ufrag)));
  }
  Status answer(const std::string& sdp, const std::string& type = "answer") {
    return run(session->set_remote_description("p", sdp, type));
  }
  // SetUp creates a single peer, so its connection is the first one; at() throws if there is none.
  std::shared_ptr<fakes::FakePeerConnection> teacher() { return engine->broadcast_connections().at(0); }
};

TEST_F(RemoteIceTest, CandidatesBeforeTheAnswerAreQueuedThenDrained) {
  ASSERT_TRUE(add(kCandidateA));
  ASSERT_TRUE(add(kCandidateB));
  ASSERT_TRUE(add(kCandidateC));
  EXPECT_TRUE(teacher()->remote_candidates().empty());
  const auto queued = logged("REMOTE_ICE_QUEUED");
  ASSERT_EQ(queued.size(), 3u);
  // The counts already include the candidate being logged, hence 3 and 3 on the third line.
  EXPECT_EQ(queued[2],
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_QUEUED session=s peer=p candidateType=srflx "
            "candidateKey=foundation=3|protocol=udp|ip=203.0.113.7|port=50003|type=srflx|relatedAddress=192.168.1.30|"
            "relatedPort=50003|sdpMid=0|sdpMLineIndex=0 remoteIceTotal=3 queuedCount=3 remoteDescriptionSet=false "
            "pcState=new iceState=new");

  ASSERT_TRUE(answer(student.answer_sdp));
  EXPECT_EQ(teacher()->remote_candidates().size(), 3u);
  EXPECT_EQ(
      logged("REMOTE_ICE_DRAIN_BEGIN"),
      std::vector<std::string>{"[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_BEGIN session=s peer=p "
                               "pendingRemoteIce=3 drainAttemptMax=2 pcState=connected iceState=connected"});
  const auto applied = logged("REMOTE_ICE_DRAIN_APPLY_SUCCESS");
  ASSERT_EQ(applied.size(), 3u);
  // Each line is logged after its candidate has left the queue, so the remaining count runs 2, 1,
  // 0.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(applied[i].ends_with("remainingAfterApply=" + std::to_string(2 - i))) << applied[i];
  EXPECT_TRUE(applied[0].find("attempt=1 candidateType=host") != std::string::npos) << applied[0];
  const auto complete = logged("REMOTE_ICE_DRAIN_COMPLETE");
  ASSERT_EQ(complete.size(), 1u);
  // This line spells the states with a capital ("Connected"), unlike the queue and drain-begin
  // lines. The verdict stays short of success because no candidate pair is selected, although the
  // connection reports connected.
  EXPECT_EQ(complete[0],
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_COMPLETE session=s peer=p attempted=3 "
            "applied=3 errors=0 remainingPending=0 verdict=ice_progressing_without_selected_pair pcState=Connected "
            "iceState=Connected signalingState=Stable selectedPairPresent=false nominatedPairPresent=false "
            "transportBytesSent=0 transportBytesReceived=0 packetsSent=0");
  const auto state = peek(session);
  const auto& peer = state.peers.at("p");
  EXPECT_TRUE(peer.remote_description_set);
  EXPECT_TRUE(peer.pending_remote_ice.empty());
  const auto ledger = peer.remote_ice_ledger->copy();
  // The signaled and queued counts are running totals and stay at 3 after the drain; only
  // pending_count falls back to 0.
  EXPECT_EQ(ledger.signaled_count, 3u);
  EXPECT_EQ(ledger.queued_count, 3u);
  EXPECT_EQ(ledger.applied_count, 3u);
  EXPECT_EQ(ledger.pending_count, 0u);
  EXPECT_EQ(ledger.applied_without_ufrag_count, 3u);
}

TEST_F(RemoteIceTest, ACandidateTheStackRefusesTwiceStaysQueued) {
  ASSERT_TRUE(add(kCandidateA));
  teacher()->fail_next("add_remote_candidate", "refused once");
  // Started as a task because the drain pauses on the fake clock, which this test has to move
  // forward itself.
  auto applying = fakes::start_task(runtime, session->set_remote_description("p", student.answer_sdp, "answer"));
  // The 75 ms pause between the two passes, beside the keepalive, the sampler and the peer's wait to become
  // send-ready.
  clock.wait_for_pending(1 + 3);
  // Armed only once the pause is pending, so the first pass has already used up the first failure
  // and this one hits the second pass.
  teacher()->fail_next("add_remote_candidate", "refused twice");
  clock.advance(std::chrono::milliseconds(75));
  // Applying the answer still succeeds: a refused candidate does not fail the description.
  ASSERT_TRUE(wait(applying));
  const auto errors = logged("REMOTE_ICE_DRAIN_APPLY_ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("attempt=1"), std::string::npos);
  EXPECT_NE(errors[1].find("attempt=2"), std::string::npos);
  EXPECT_TRUE(errors[1].ends_with("error=refused twice"));
  // errors counts attempts, not candidates: one candidate refused in two passes gives errors=2
  // with remainingPending=1.
  EXPECT_NE(logged("REMOTE_ICE_DRAIN_COMPLETE")
                .at(0)
                .find("errors=2 remainingPending=1 "
                      "verdict=pending_remote_ice_retained"),
            std::string::npos);
  EXPECT_EQ(peek(session).peers.at("p").pending_remote_ice.size(), 1u);
}

TEST_F(RemoteIceTest, ACandidateOfAnotherUfragIsStale) {
  ASSERT_TRUE(answer(with_ufrag(student.answer_sdp, "current")));
  // Dropping a stale candidate is not an error for the caller, so the call succeeds although
  // nothing reaches the connection.
  ASSERT_TRUE(add(kCandidateA, "previous"));
  EXPECT_TRUE(teacher()->remote_candidates().empty());
  EXPECT_EQ(logged("REMOTE_ICE_DROPPED_STALE_GENERATION"),
            std::vector<std::string>{"[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DROPPED_STALE_GENERATION "
                                     "reason=stale_answer_generation session=s peer=p candidateType=host"});
  ASSERT_TRUE(add(kCandidateB, " current"));  // trimmed: the same generation
  ASSERT_TRUE(add(kCandidateC));              // no fragment: applied
  EXPECT_EQ(teacher()->remote_candidates().size(), 2u);
  const auto ledger = peek(session).peers.at("p").remote_ice_ledger->copy();
  // The dropped candidate keeps its ledger entry, with dropped=true and its reason, so all three
  // are listed.
  EXPECT_EQ(ledger.entries.size(), 3u);
  // Only kCandidateB brought a ufrag and was applied; kCandidateC had none and adds no
  // fingerprint.
  EXPECT_EQ(ledger.applied_ufrag_fingerprints, std::vector<std::string>{*bc::ice_ufrag_fingerprint("current")});
  const auto ledger_line = logged("REMOTE_ICE_LEDGER").back();
  EXPECT_NE(ledger_line.find("\"type=host key=foundation=1|protocol=udp|ip=192.168.1.30|port=50001|type=host|"
                             "relatedAddress=-|relatedPort=-|sdpMid=0|sdpMLineIndex=0 signaled=true queued=false "
                             "applied=false dropped=true queueReason=- dropReason=stale_answer_generation\""),
            std::string::npos)
      << ledger_line;
}

TEST_F(RemoteIceTest, DescriptionTypesAndSdpErrors) {
  // The type is compared with its case, and the error repeats it as received.
  auto capital = answer(student.answer_sdp, "Answer");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "Unsupported remote description type: Answer");
  auto garbage = answer("hello", "answer");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Invalid native broadcast answer SDP: ")) << garbage.error();
  teacher()->fail_next("set_remote_description", "rejected");
  auto refused = answer(student.answer_sdp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to apply native broadcast remote description: rejected");
  // None of the three failed attempts may set the flag, or later candidates would be applied
  // instead of queued.
  EXPECT_FALSE(peek(session).peers.at("p").remote_description_set);
  auto unknown = run(session->set_remote_description("nobody", student.answer_sdp, "answer"));
  EXPECT_EQ(unknown.error(), "Broadcast peer nobody not found");
  auto unknown_candidate =
      run(session->add_ice_candidate("nobody", kCandidateA, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(unknown_candidate.error(), "Broadcast peer nobody not found");
}

TEST_F(RemoteIceTest, EmptyCandidatesAndStackRefusals) {
  ASSERT_TRUE(answer(student.answer_sdp));
  ASSERT_TRUE(add("  "));
  EXPECT_TRUE(teacher()->remote_candidates().empty());
  EXPECT_EQ(logged("REMOTE_ICE_EMPTY").size(), 1u);
  teacher()->fail_next("add_remote_candidate", "bad candidate");
  auto refused = add(kCandidateA);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to add native broadcast ICE candidate: bad candidate");
  // The same candidate again: the refusal above was used up, so this call applies it, and the
  // third call is a plain repeat.
  ASSERT_TRUE(add(kCandidateA));
  ASSERT_TRUE(add(kCandidateA));
  const auto ledger = peek(session).peers.at("p").remote_ice_ledger->copy();
  EXPECT_EQ(ledger.signaled_count, 2u);  // the empty candidate and kCandidateA, counted once
  EXPECT_EQ(ledger.apply_error_count, 1u);
  EXPECT_EQ(ledger.applied_count, 1u);
  // Unlike the ledger, this total counts calls: one blank candidate and three times kCandidateA.
  EXPECT_EQ(peek(session).peers.at("p").remote_ice_total, 4u);
}

}  // namespace
}  // namespace tovanta::broadcast_test
