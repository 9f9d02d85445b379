// Contract of the in-memory engine that the broadcast and file-transfer tests build on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_webrtc.h"
#include "fakes/run_task.h"
#include "platform/linux/webrtc/rtc_test_support.h"
#include "platform/webrtc_async.h"
#include "platform/webrtc_h264.h"

namespace tovanta::fakes {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives access to the scripting and recording side of a peer. The cast yields null for a peer of
// another engine, and the tests use the result unchecked, so pass in peers made by
// FakeWebrtcEngine.
std::shared_ptr<FakePeerConnection> as_fake(const std::shared_ptr<rtc::PeerConnection>& pc) {
  return std::dynamic_pointer_cast<FakePeerConnection>(pc);
}

// The engine is declared before the api because members are initialised in order and the api is
// created from the engine.
struct FakeEngineTest : ::testing::Test {
  FakeWebrtcEngine engine;
  std::shared_ptr<rtc::Api> api = engine.create_api(rtc_test::broadcast_settings()).value();

  std::shared_ptr<rtc::PeerConnection> make_peer() { return api->create_peer_connection({}).value(); }

  // Offer from `a`, answer from `b`, both descriptions applied; returns the offer.
  rtc::SessionDescription negotiate(rtc::PeerConnection& a, rtc::PeerConnection& b) {
    // Both variables are filled by completions that run inside the calls below. The next line
    // reads them at once, so this helper depends on the fake completing synchronously.
    rtc::SessionDescription offer, answer;
    a.create_offer([&](auto r) { offer = r.value(); });
    // An ASSERT inside a lambda leaves the lambda, not negotiate, so the remaining steps still run
    // after a failure.
    a.set_local_description(offer, [](auto r) { ASSERT_TRUE(r); });
    b.set_remote_description(offer, [](auto r) { ASSERT_TRUE(r); });
    b.create_answer([&](auto r) { answer = r.value(); });
    b.set_local_description(answer, [](auto r) { ASSERT_TRUE(r); });
    a.set_remote_description(answer, [](auto r) { ASSERT_TRUE(r); });
    return offer;
  }
};

TEST_F(FakeEngineTest, OfferAnsweredBySecondPeerConnectsAndCarriesDataBothWays) {
  auto a = make_peer();
  auto b = make_peer();
  // Both state handlers append to one list, so the test can check how ICE and connection states
  // interleave and not just the order within each kind.
  std::vector<std::string> a_states;
  a->on_ice_connection_state([&](auto s) { a_states.push_back("ice:" + std::string(rtc::state_name(s))); });
  a->on_connection_state([&](auto s) { a_states.push_back(std::string(rtc::state_name(s))); });
  // The channel has to exist before the offer is created, since it is what puts the m=application
  // section into the SDP.
  auto channel_a = a->create_data_channel("file-transfer-binary", {}).value();
  bool a_open = false;
  channel_a->on_open([&] { a_open = true; });
  std::shared_ptr<rtc::DataChannel> channel_b;
  std::vector<std::vector<std::uint8_t>> at_a, at_b;
  channel_a->on_message([&](auto m) { at_a.push_back(std::move(m)); });
  // The message handler is attached inside the callback, before the other side can send anything
  // on the new channel.
  b->on_data_channel([&](auto channel) {
    channel_b = channel;
    channel_b->on_message([&](auto m) { at_b.push_back(std::move(m)); });
  });

  // The bytes 0 and 255 show that the payload is carried as binary and not as text.
  const std::vector<std::uint8_t> ping{0, 1, 2, 255};
  EXPECT_THAT(channel_a->send(ping).error(), HasSubstr("DataChannel is not opened"));

  const auto offer = negotiate(*a, *b);
  EXPECT_THAT(offer.sdp, HasSubstr("m=application"));

  // At each stage the ICE state is reported before the connection state that follows from it.
  EXPECT_THAT(a_states, ElementsAre("ice:Checking", "Connecting", "ice:Connected", "Connected"));
  EXPECT_EQ(a->signaling_state(), rtc::SignalingState::stable);
  ASSERT_TRUE(channel_b);
  EXPECT_TRUE(a_open);
  EXPECT_EQ(channel_b->label(), "file-transfer-binary");
  EXPECT_EQ(channel_b->ready_state(), rtc::DataChannelState::open);
  ASSERT_TRUE(channel_a->send(ping));
  const std::vector<std::uint8_t> pong{9, 8};
  ASSERT_TRUE(channel_b->send(pong));
  // Delivery happens within send, so the received messages can be compared without waiting.
  EXPECT_THAT(at_b, ElementsAre(ping));
  EXPECT_THAT(at_a, ElementsAre(pong));

  // Closing one peer also closes the channel held by the other, and sends on the closed side fail
  // with the same text as before opening.
  a->close();
  EXPECT_EQ(channel_b->ready_state(), rtc::DataChannelState::closed);
  EXPECT_THAT(channel_a->send(ping).error(), HasSubstr("DataChannel is not opened"));
}

TEST_F(FakeEngineTest, GatheringIsScriptedAndNoticedEvenWhenAwaitedBeforeTheLocalDescription) {
  auto pc = make_peer();
  auto fake = as_fake(pc);
  fake->script_local_candidates({{"candidate:1 1 udp 1 192.168.1.20 5000 typ host", "0", 0, std::nullopt},
                                 {"candidate:2 1 udp 1 1.2.3.4 5001 typ srflx", "0", 0, std::nullopt}});
  // Holds back completion until finish_gathering is called, so that the task below has something
  // to wait for.
  fake->hold_gathering();
  // An empty entry records the callback without a candidate that marks the end of gathering.
  std::vector<std::optional<std::string>> seen;
  pc->on_local_candidate([&](auto c) { seen.push_back(c ? std::optional(c->candidate) : std::nullopt); });

  FakeClock clock;
  async::Runtime runtime(clock, {.worker_threads = 2, .blocking_threads = 1});
  // The peer is passed as a parameter, not captured. Parameters are copied into the coroutine
  // frame, while captures would live in the lambda, a temporary that may be gone when the
  // coroutine resumes.
  auto gathered = start_task(runtime, [](std::shared_ptr<rtc::PeerConnection> pc) -> async::Task<std::string> {
    // The notice is created before the local description is set, so completion is noticed even if
    // it comes before the wait begins.
    rtc::GatheringCompleteNotice notice(*pc);
    auto offer =
        co_await rtc::await_completion<rtc::SessionDescription>([&](auto done) { pc->create_offer(std::move(done)); });
    (void)co_await rtc::await_completion<void>(
        [&](auto done) { pc->set_local_description(offer.value(), std::move(done)); });
    co_await notice.wait();
    co_return pc->local_description()->sdp;
  }(pc));

  // A timeout is the expected outcome here: it shows that the task is still suspended while
  // gathering is held.
  EXPECT_EQ(gathered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  fake->finish_gathering();
  const auto sdp = gathered.get();
  EXPECT_THAT(sdp, HasSubstr("a=candidate:2 1 udp 1 1.2.3.4 5001 typ srflx"));
  // Two scripted candidates and the closing empty entry make three.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen.back().has_value());

  // A callback registered after gathering has finished runs at once, inside the registering call.
  bool late = false;
  pc->when_gathering_complete([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST_F(FakeEngineTest, VideoOfferListsTheCodecTableAndWritesAreRecordedPerTarget) {
  auto source = api->create_video_source(rtc_test::broadcast_track("room.1")).value();
  auto a = make_peer();
  auto b = make_peer();
  auto viewer_a = make_peer();
  auto viewer_b = make_peer();
  auto sender_a = a->add_video(source).value();
  auto sender_b = b->add_video(source).value();
  // Peer a alone is negotiated at this point. Peer b stays unconnected on purpose, so that the
  // write to both senders below has one target that isn't ready.
  const auto offer = negotiate(*a, *viewer_a);
  EXPECT_THAT(sdp_video_payload_types(offer.sdp), ElementsAre("96", "97", "98"));
  EXPECT_THAT(offer.sdp, HasSubstr("a=fmtp:97 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42c01f"));
  EXPECT_THAT(offer.sdp, HasSubstr("a=rtcp-fb:98 ccm fir"));

  // An Annex B access unit: a four-byte start code, then a NAL unit whose header 0x65 marks an IDR
  // slice, type 5 in its low five bits.
  const rtc::VideoSample key{{0, 0, 0, 1, 0x65, 1, 2}, 33'000};
  const std::vector<std::shared_ptr<rtc::VideoSender>> only_a{sender_a};
  ASSERT_TRUE(source->write_sample(key, only_a));
  EXPECT_EQ(as_fake(a)->senders()[0]->writes().size(), 1u);
  EXPECT_TRUE(as_fake(b)->senders()[0]->writes().empty());

  const std::vector<std::shared_ptr<rtc::VideoSender>> both{sender_a, sender_b};
  // A write is all or nothing. Sender b is not connected, so the call fails and sender a, although
  // ready, keeps its count of 1.
  const auto deferred = source->write_sample(key, both);
  ASSERT_FALSE(deferred);
  EXPECT_THAT(deferred.error(), HasSubstr("DataChannel is not opened"));
  EXPECT_EQ(as_fake(a)->senders()[0]->writes().size(), 1u) << "a deferred write writes to nobody";

  // Once b is connected the same write succeeds, and b records its first sample.
  negotiate(*b, *viewer_b);
  ASSERT_TRUE(source->write_sample(key, both));
  EXPECT_EQ(as_fake(b)->senders()[0]->writes().size(), 1u);
}

TEST_F(FakeEngineTest, RtcpFeedbackIsInjectedPerSenderAndReadsFailOnceStopped) {
  auto source = api->create_video_source(rtc_test::broadcast_track("s")).value();
  auto pc = make_peer();
  auto sender = pc->add_video(source).value();
  auto fake_sender = as_fake(pc)->senders()[0];
  // The batch is injected before anyone reads, so it has to be queued until the first read_rtcp
  // takes it as a whole.
  fake_sender->inject_rtcp({rtc::RtcpFeedbackKind::pli, rtc::RtcpFeedbackKind::nack});

  std::vector<Result<std::vector<rtc::RtcpFeedbackKind>>> reads;
  auto record = [&](auto r) { reads.push_back(std::move(r)); };
  sender->read_rtcp(record);
  sender->read_rtcp(record);  // pending until the next batch
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_THAT(reads[0].value(), ElementsAre(rtc::RtcpFeedbackKind::pli, rtc::RtcpFeedbackKind::nack));
  fake_sender->inject_rtcp({rtc::RtcpFeedbackKind::fir});
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_THAT(reads[1].value(), ElementsAre(rtc::RtcpFeedbackKind::fir));

  // This read finds no batch and stays pending. Closing the peer completes it with an error
  // instead of leaving its caller waiting, and a read started after the close fails at once.
  sender->read_rtcp(record);
  pc->close();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_FALSE(reads[2]);
  sender->read_rtcp(record);
  EXPECT_FALSE(reads[3]);
}

TEST_F(FakeEngineTest, FailuresStatsAndStatesAreScripted) {
  auto pc = make_peer();
  auto fake = as_fake(pc);
  // The scripted failure applies to one call. The first candidate is refused and not stored, the
  // second, identical one is accepted, so the list ends with one entry.
  fake->fail_next("add_remote_candidate", "candidate refused");
  rtc::SessionDescription offer;
  auto other = make_peer();
  other->create_offer([&](auto r) { offer = r.value(); });
  pc->set_remote_description(offer, [](auto r) { ASSERT_TRUE(r); });
  // The outer optional shows whether the completion ran at all, the Status inside it whether the
  // call succeeded.
  std::optional<Status> added;
  pc->add_remote_candidate({"candidate:1 1 udp 1 10.0.0.1 9 typ host", "0", 0, "u"}, [&](auto r) { added = r; });
  ASSERT_TRUE(added);
  EXPECT_EQ(added->error(), "candidate refused");
  pc->add_remote_candidate({"candidate:1 1 udp 1 10.0.0.1 9 typ host", "0", 0, "u"}, [&](auto r) { added = r; });
  EXPECT_TRUE(*added);
  EXPECT_EQ(fake->remote_candidates().size(), 1u);

  std::optional<Status> bad;
  pc->set_remote_description({rtc::SdpType::answer, "garbage"}, [&](auto r) { bad = r; });
  EXPECT_FALSE(*bad);

  rtc::StatsReport report;
  report.remote_inbound_rtp.push_back({"ri", "video", 3, 0.25, 41.5});
  fake->set_stats(report);
  std::optional<rtc::StatsReport> got;
  pc->get_stats([&](auto r) { got = r.value(); });
  ASSERT_EQ(got->remote_inbound_rtp.size(), 1u);
  EXPECT_EQ(got->remote_inbound_rtp[0].round_trip_time_ms, 41.5);

  std::vector<std::string> states;
  pc->on_connection_state([&](auto s) { states.emplace_back(rtc::state_name(s)); });
  // Before the close, the scripted state reaches the handler as one "Failed" entry. After it, a
  // change to connected is dropped, so the list stays the same.
  fake->set_states(rtc::PeerConnectionState::failed, rtc::IceConnectionState::failed);
  EXPECT_THAT(states, ElementsAre("Failed"));
  pc->close();
  fake->set_states(rtc::PeerConnectionState::connected, rtc::IceConnectionState::connected);
  EXPECT_THAT(states, ElementsAre("Failed")) << "no handler runs after close";

  // The engine itself scripts failures in the same one-shot way as its peers.
  engine.fail_next("generate_certificate", "no entropy");
  EXPECT_EQ(engine.generate_certificate().error(), "no entropy");
  EXPECT_TRUE(engine.generate_certificate());
}

// Checks how an access unit is split into RTP payloads: one per NAL unit that fits the limit,
// fragments for one that doesn't.
TEST(H264PayloadSizes, FollowsPacketizationModeOne) {
  struct Case {
    std::vector<std::uint8_t> access_unit;
    std::size_t max;
    std::vector<std::size_t> sizes;
  };
  std::vector<std::uint8_t> big{0, 0, 0, 1, 0x65};
  big.resize(big.size() + 2000, 0xAA);  // a 2001-byte NAL unit
  // The first unit mixes four-byte and three-byte start codes, which are not counted: its NAL
  // units hold 3, 2 and 4 bytes and are sent separately, not aggregated. In the last case the
  // 2001-byte NAL unit equals the limit and stays whole, so the limit is inclusive.
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6}, 1188, {3, 2, 4}},
      {big, 1188, {1188, 816}},  // 2000 bytes after the NAL header: 1186 + 814, each plus 2 bytes of FU headers
      {big, 2001, {2001}},
  };
  for (const auto& c : cases) EXPECT_EQ(rtc::h264_mode1_payload_sizes(c.access_unit, c.max).value(), c.sizes);
  // Bytes without a start code give an error, not an empty list.
  EXPECT_FALSE(rtc::h264_mode1_payload_sizes(std::vector<std::uint8_t>{1, 2, 3}, 1188));
}

}  // namespace
}  // namespace tovanta::fakes
