// What a failing library call leaves behind: the error text the page gets, whether the lane stays, and that the
// same command succeeds once the library does.
#include <gtest/gtest.h>

#include "lane_fixture.h"

namespace tovanta::lanes::testing {
namespace {

// A single data channel section with its own ICE credentials. Tests send this text unchanged for a
// repeated offer and append a line to get a different one.
const std::string kRemoteOffer =
    "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:0\r\na=ice-ufrag:r1\r\na=ice-pwd:rp1\r\n";

class LaneFailureTest : public LaneTest {
 protected:
  // Every call uses the default key, so repeated calls within a test address the same lane.
  std::string apply_offer(const std::string& sdp = kRemoteOffer) {
    return answer("screenshare_libdatachannel_runtime_apply_remote_description",
                  with(key(), {{"descriptionType", "offer"}, {"sdp", sdp}}));
  }
  // The snapshot command replies with the text "null" when the key has no lane.
  bool lane_exists() { return answer("screenshare_libdatachannel_runtime_snapshot", key()) != "null"; }
};

// One row of the failure table. The reply is compared as a whole; lane_left is checked after the
// failure and before the retry.
struct FailureCase {
  const char* failing;  // the C function that answers RTC_ERR_FAILURE
  bool remote_offer;    // apply a remote offer, else ensure the lane
  const char* reply;
  bool lane_left;
  const char* state_after_retry;
};

TEST_F(LaneFailureTest, AFailedLibraryCallIsReportedAndTheRetrySucceeds) {
  // Only a failed peer connection leaves no lane behind; later failures keep it. Failures while
  // setting a description name the step and the type in the reply, the creation failures do not. A
  // retry ends in "negotiating" when the lane made its own offer and in "connecting" when it
  // applied a remote one.
  const FailureCase cases[] = {
      {"rtcCreatePeerConnection", false, "rejected: RuntimeError", false, "negotiating"},
      {"rtcCreateDataChannelEx", false, "rejected: RuntimeError", true, "negotiating"},
      {"rtcSetLocalDescription", false, "rejected: set_local_description(offer): RuntimeError", true, "negotiating"},
      {"rtcCreatePeerConnection", true, "rejected: RuntimeError", false, "connecting"},
      {"rtcSetRemoteDescription", true, "rejected: set_remote_description(offer): RuntimeError", true, "connecting"},
      {"rtcSetLocalDescription", true, "rejected: set_local_description(answer): RuntimeError", true, "connecting"},
  };
  std::uint64_t generation = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.remote_offer ? " on a remote offer" : " on ensure_lane"));
    ++generation;  // a fresh lane for every case
    const auto lane = key("p1", generation);
    const auto run = [&] {
      if (!c.remote_offer)
        return answer("screenshare_libdatachannel_runtime_ensure_lane", with(lane, {{"reason", "t"}}));
      return answer("screenshare_libdatachannel_runtime_apply_remote_description",
                    with(lane, {{"descriptionType", "offer"}, {"sdp", kRemoteOffer}}));
    };
    api.script(c.failing, RTC_ERR_FAILURE);
    EXPECT_EQ(run(), c.reply);
    // Must come before the retry, which would create the missing lane and hide the difference.
    EXPECT_EQ(answer("screenshare_libdatachannel_runtime_snapshot", lane) != "null", c.lane_left);
    api.script(c.failing, std::nullopt);
    const auto retried = run();
    // Stops here on a rejection, because that text is not JSON and the parse below would throw.
    ASSERT_NE(retried.substr(0, 9), "rejected:") << retried;
    EXPECT_EQ(Json::parse(retried)["state"], c.state_after_retry);
  }
}

// The lane keeps its peer connection when the channel fails, so the next ensure continues from
// there. The two channel calls are the failed one and the successful one; the last ensure adds
// none, and no second offer either.
TEST_F(LaneFailureTest, AChannelThatFailedIsMadeOnceByTheNextEnsure) {
  api.script("rtcCreateDataChannelEx", RTC_ERR_FAILURE);
  EXPECT_EQ(ensure(), "rejected: RuntimeError");
  EXPECT_EQ(count_calls("rtcSetLocalDescription"), 0u);  // no offer without the channel
  api.script("rtcCreateDataChannelEx", std::nullopt);
  ensure();
  ensure();
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 1u);
  EXPECT_EQ(count_calls("rtcCreateDataChannelEx"), 2u);
  EXPECT_EQ(count_calls("rtcSetLocalDescription"), 1u);
}

TEST_F(LaneFailureTest, AFailedRemoteOfferIsNotRememberedAsApplied) {
  api.script("rtcSetRemoteDescription", RTC_ERR_FAILURE);
  EXPECT_EQ(apply_offer(), "rejected: set_remote_description(offer): RuntimeError");
  api.script("rtcSetRemoteDescription", std::nullopt);
  EXPECT_EQ(Json::parse(apply_offer())["state"], "connecting");  // not taken for a repeat
  // One failed call and one successful call: had the failed offer been remembered, the identical
  // text would have been skipped and the count would stay at 1.
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 2u);
  EXPECT_EQ(count_calls("rtcCreatePeerConnection"), 1u);  // the same session, not a replacement
}

// The text is rejected while it is being parsed, so the reply points to a line of the SDP and
// carries no library error. The lane exists afterwards even though no description reached the
// library.
TEST_F(LaneFailureTest, AnUnreadableRemoteDescriptionLeavesTheLaneWithoutCallingTheLibrary) {
  const auto reply = apply_offer("not an sdp");
  EXPECT_EQ(reply.substr(0, 10), "rejected: ");
  EXPECT_NE(reply.find("SDP line 1"), std::string::npos) << reply;
  EXPECT_TRUE(lane_exists());
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 0u);
}

TEST_F(LaneFailureTest, AReplacementThatCannotBeMadeDropsTheOldLaneAtOnce) {
  ASSERT_EQ(Json::parse(apply_offer())["state"], "connecting");
  api.script("rtcCreatePeerConnection", RTC_ERR_FAILURE);
  // The added line makes the text differ from the applied offer, so it is taken as a new session
  // and not as a repeat.
  const std::string restarted = kRemoteOffer + "a=x:1\r\n";
  EXPECT_EQ(apply_offer(restarted), "rejected: RuntimeError");
  EXPECT_EQ(count_logs("LIBDATACHANNEL_OFFER_SESSION_REPLACED"), 1u);
  EXPECT_FALSE(lane_exists());
  // The one deletion is the old lane's connection; the failed creation produced nothing to delete.
  EXPECT_EQ(count_calls("rtcDeletePeerConnection"), 1u);  // released on the caller's thread, not a drop thread
  {
    // The inner scope releases drop_mutex before the next lane command runs.
    std::lock_guard lock(drop_mutex);
    EXPECT_EQ(drops_started, 0u);
  }

  api.script("rtcCreatePeerConnection", std::nullopt);
  EXPECT_EQ(Json::parse(apply_offer(restarted))["state"], "connecting");
  // The first offer and the final retry. The failed replacement never got as far as setting a
  // description.
  EXPECT_EQ(count_calls("rtcSetRemoteDescription"), 2u);
}

}  // namespace
}  // namespace tovanta::lanes::testing
