// The remote side of a sender session: the answer, candidates queued before it and flushed after it, refusals and
// removal.

#include <gtest/gtest.h>

#include "native_rtc_support.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

std::vector<std::string> texts_of(const std::vector<rtc::IceCandidateInit>& candidates) {
  std::vector<std::string> out;
  for (const auto& candidate : candidates) out.push_back(candidate.candidate);
  return out;
}

// Starts each test with session "s1" created but not answered, the state in which remote
// candidates have to wait. `sender` is that session's connection, on which tests script refusals
// and see which candidates arrived.
class SignallingTest : public NativeRtcTest {
 protected:
  std::shared_ptr<fakes::FakePeerConnection> sender;
  std::string offer;

  void SetUp() override {
    auto created = create(options("s1"));
    ASSERT_TRUE(created) << created.error();
    offer = created->offer_sdp;
    // Only sessions create connections through the hook engine. The receivers made by answer() go
    // straight to the inner fake, so index 0 stays the session's connection.
    sender = engine->made().at(0);
  }

  Status add(std::string candidate, std::string session_id = "s1") {
    return run(add_native_sender_ice_candidate(*sessions, {std::move(session_id), std::move(candidate), "0", 0, "uf"}));
  }
  Status set(std::string sdp, std::string type = "answer", std::string session_id = "s1") {
    return run(
        set_native_sender_remote_description(*sessions, {std::move(session_id), std::move(sdp), std::move(type)}));
  }
  // Makes a new receiver for the same offer on each call, so a test can answer again after a
  // refused description.
  std::string answer() { return answer_offer(engine->fake, offer).answer_sdp; }
};

TEST_F(SignallingTest, EarlyCandidatesAreQueuedThenFlushedInOrder) {
  for (const auto* candidate : {"candidate:a", "candidate:b", "candidate:c"}) EXPECT_TRUE(add(candidate));
  // The calls above succeeded although nothing has reached the connection yet: success here means
  // only that the candidate was queued.
  EXPECT_TRUE(sender->remote_candidates().empty());
  ASSERT_TRUE(set(answer()));
  EXPECT_EQ(texts_of(sender->remote_candidates()),
            (std::vector<std::string>{"candidate:a", "candidate:b", "candidate:c"}));
  const auto first = sender->remote_candidates().front();
  EXPECT_EQ(first.sdp_mid, "0");
  EXPECT_EQ(first.sdp_mline_index, 0);
  EXPECT_EQ(first.username_fragment, "uf");
  // Once the description is applied a candidate goes straight to the connection.
  EXPECT_TRUE(add("candidate:d"));
  EXPECT_EQ(sender->remote_candidates().size(), 4u);
}

TEST_F(SignallingTest, RefusedDescriptionKeepsTheQueueForTheNextOne) {
  EXPECT_TRUE(add("candidate:a"));
  // Fails just the next call, so the first answer is refused and the second one goes through.
  sender->fail_next("set_remote_description", "bad fingerprint");
  EXPECT_EQ(set(answer()).error(), "Invalid native sender answer SDP: bad fingerprint");
  // The refused description was not applied, so this candidate has to join the queue behind
  // "candidate:a" instead of going to the connection.
  EXPECT_TRUE(add("candidate:b"));
  EXPECT_TRUE(sender->remote_candidates().empty());
  ASSERT_TRUE(set(answer()));
  EXPECT_EQ(texts_of(sender->remote_candidates()), (std::vector<std::string>{"candidate:a", "candidate:b"}));
}

TEST_F(SignallingTest, RefusedQueuedCandidateDoesNotLoseTheOthers) {
  for (const auto* candidate : {"candidate:1", "candidate:2", "candidate:3", "candidate:4", "candidate:5"})
    EXPECT_TRUE(add(candidate));
  // Refusals are tied to the candidate's text and stay in force, unlike fail_next. That is why
  // "candidate:3" can be refused once more at the end.
  sender->refuse_remote_candidate("candidate:3", "malformed candidate");
  sender->refuse_remote_candidate("candidate:5", "another refusal");
  // Both 3 and 5 are refused, but the error names only the first refusal. The flush still goes on
  // to the end, so 4 arrives although it stands behind 3.
  EXPECT_EQ(set(answer()).error(),
            "Failed to flush native sender ICE candidate after remote description: malformed candidate");
  EXPECT_EQ(texts_of(sender->remote_candidates()),
            (std::vector<std::string>{"candidate:1", "candidate:2", "candidate:4"}));
  // The description is applied even so: later candidates go straight through, and refusals have their own text.
  EXPECT_TRUE(add("candidate:6"));
  EXPECT_EQ(add("candidate:3").error(), "Failed to add native sender ICE candidate: malformed candidate");
}

TEST_F(SignallingTest, TypeIsCheckedAsGivenAfterTheSession) {
  // The comparison is exact: a capital letter is enough for a refusal. "pranswer" is refused too,
  // though WebRTC itself knows that type.
  EXPECT_EQ(set(answer(), "Answer").error(), "Unsupported remote description type: Answer");
  EXPECT_EQ(set(answer(), "pranswer").error(), "Unsupported remote description type: pranswer");
  // Both the type and the session are wrong here, and the error about the session wins, which
  // shows the order of the checks.
  EXPECT_EQ(set(answer(), "Answer", "nope").error(), "Native sender session not found: nope");
  EXPECT_EQ(add("candidate:a", "nope").error(), "Native sender session not found: nope");
  // None of the refused calls may have touched the connection.
  EXPECT_FALSE(sender->remote_description());
}

TEST_F(SignallingTest, RefusedSdpIsNamedByItsType) {
  // An empty `sdp` stands for a real answer from a receiver, and an empty `refusal` means that the
  // text itself is bad. The cases thus cover both errors found in the text and errors raised by
  // the engine.
  struct Case {
    std::string type;
    std::string sdp;
    std::string refusal;  // the engine's, when it refuses a well-formed text
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"offer", "garbage", "", "Invalid native sender offer SDP: SDP does not begin with v=0"},
      {"answer", "garbage", "", "Invalid native sender answer SDP: SDP does not begin with v=0"},
      {"answer", "", "bad fingerprint", "Invalid native sender answer SDP: bad fingerprint"},
      {"offer", "", "m-line mismatch", "Invalid native sender offer SDP: m-line mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.sdp + c.refusal);
    // Armed only for well-formed texts, where nothing else would make the call fail.
    if (!c.refusal.empty()) sender->fail_next("set_remote_description", c.refusal);
    EXPECT_EQ(set(c.sdp.empty() ? answer() : c.sdp, c.type).error(), c.expected);
  }
  EXPECT_FALSE(sender->remote_description());
}

// Removal can be repeated: a second call for the same id and a call for an id never used both pass
// quietly. A candidate sent afterwards gets the "not found" error instead of being queued for a
// session that is gone.
TEST_F(SignallingTest, RemoveClosesTheSessionAndIsQuietForUnknownIds) {
  run(remove_native_sender_session(runtime, *sessions, "s1"));
  EXPECT_FALSE(session("s1"));
  EXPECT_TRUE(sender->closed());
  EXPECT_EQ(sender->data_channels().at(0)->ready_state(), rtc::DataChannelState::closed);
  run(remove_native_sender_session(runtime, *sessions, "s1"));
  run(remove_native_sender_session(runtime, *sessions, "never"));
  EXPECT_EQ(add("candidate:a").error(), "Native sender session not found: s1");
}

}  // namespace
}  // namespace tovanta::file_transfer::native_rtc
