// The webrtcbin engine between two native peers, in a loopback-only network namespace of its own.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fakes/fake_webrtc.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/linux/webrtc/rtc_test_support.h"

namespace tovanta::platform::webrtc {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kNetworkDeadline = 20s;  // the real stack's own handshakes; never a timing assertion

// Waits for real events of the stack, with a deadline that only turns a hang into a failure.
class Waiter {
 public:
  // Called with mutex() held, after the state the waiter checks has changed.
  void notify() { changed_.notify_all(); }
  // The predicate runs with the mutex held, so it must not lock it again. It is also checked
  // before the first sleep, so an event that came earlier is not missed. The result is false if
  // the condition still doesn't hold at the deadline.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kNetworkDeadline, pred);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Turns a call with a completion into a blocking one. The completion may run inside start or later
// on another thread, since the result is stored under the mutex and checked before sleeping. Don't
// call this with the waiter's mutex held: the mutex is not recursive, so the wait would deadlock.
template <class T>
Result<T> await(Waiter& waiter, const std::function<void(Completion<T>)>& start) {
  std::optional<Result<T>> result;
  start([&](Result<T> r) {
    std::lock_guard lock(waiter.mutex());
    result = std::move(r);
    waiter.notify();
  });
  if (!waiter.wait([&] { return result.has_value(); })) return fail("timed out");
  return std::move(*result);
}

// Access units of a short test pattern from GStreamer's own H.264 encoder.
std::vector<std::vector<std::uint8_t>> encode_test_pattern(int frames) {
  // With alignment=au each sample is one whole access unit, and byte-stream puts start codes in
  // front of its NAL units. A key frame comes at least every 15 frames, so 45 frames hold three or
  // more. Without sync=false the sink would hand out frames at playback speed.
  const auto description = fmt::format(
      "videotestsrc num-buffers={} ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! "
      "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
      frames);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // gst_parse_launch can return a pipeline and still report an error, so both are checked. ASSERT
  // is not possible here because the function returns a value.
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  std::vector<std::vector<std::uint8_t>> units;
  if (pipeline == nullptr) return units;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Each pull blocks until a sample is there and returns null at end of stream, which num-buffers
  // brings about after the requested frames.
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    // The buffer belongs to the sample, so its bytes are copied out and it is unmapped before the
    // sample is released.
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      units.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  // GStreamer requires an element to be in the NULL state before its last reference is dropped.
  // The sink has a reference of its own from the lookup by name, released separately.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return units;
}

// One waiter serves a whole test, so handlers that change shared state lock its mutex, and a
// single wait can combine conditions from several handlers.
struct GstEngineTest : ::testing::Test {
  std::unique_ptr<Engine> engine = make_gst_webrtc_engine().value();
  Waiter waiter;

  ApiSettings loopback_settings(bool with_video) {
    auto settings = rtc_test::broadcast_settings();
    if (!with_video) settings.video_codecs.clear();
    // Limiting the network to IPv4 over UDP keeps IPv6 loopback candidates out of the offer, which
    // the video test checks.
    settings.network_types = {NetworkType::udp4};
    return settings;
  }

  PeerConnectionConfig config_with_certificate() {
    return {{}, {std::make_shared<const Certificate>(engine->generate_certificate().value())}};
  }

  // Full offer/answer with the candidates inside the descriptions; returns the offer.
  SessionDescription negotiate(PeerConnection& offerer, PeerConnection& answerer) {
    for (auto* peer : {&offerer, &answerer}) {
      // The handler stores nothing; it wakes wait_connected, which reads the state itself. Taking
      // the mutex before notifying keeps the wake-up from falling between that check and the
      // sleep, where it would be lost.
      peer->on_connection_state([this](PeerConnectionState) {
        std::lock_guard lock(waiter.mutex());
        waiter.notify();
      });
    }
    auto offer = await<SessionDescription>(waiter, [&](auto done) { offerer.create_offer(done); }).value();
    complete_local(offerer, offer);
    // The description is read back after gathering because the one returned by create_offer has no
    // candidates yet. No candidates are passed separately, so without this step the other peer
    // would learn no address.
    offer = *offerer.local_description();
    EXPECT_TRUE(await<void>(waiter, [&](auto done) { answerer.set_remote_description(offer, done); }));
    auto answer = await<SessionDescription>(waiter, [&](auto done) { answerer.create_answer(done); }).value();
    complete_local(answerer, answer);
    answer = *answerer.local_description();
    EXPECT_TRUE(await<void>(waiter, [&](auto done) { offerer.set_remote_description(answer, done); }));
    return offer;
  }

  void complete_local(PeerConnection& peer, const SessionDescription& description) {
    bool gathered = false;
    // Registered before the local description is set, since setting it is what starts gathering.
    // The function doesn't return until the callback has set the flag, which lives on this stack
    // frame.
    peer.when_gathering_complete([&] {
      std::lock_guard lock(waiter.mutex());
      gathered = true;
      waiter.notify();
    });
    EXPECT_TRUE(await<void>(waiter, [&](auto done) { peer.set_local_description(description, done); }));
    EXPECT_TRUE(waiter.wait([&] { return gathered; })) << "ICE gathering did not complete";
  }

  // Call negotiate first, as it installs the handler that wakes this wait. Without a wake-up the
  // state would be looked at just once at the start and again at the deadline.
  bool wait_connected(PeerConnection& peer) {
    return waiter.wait([&] { return peer.connection_state() == PeerConnectionState::connected; });
  }
};

TEST_F(GstEngineTest, VideoOfferIsAnsweredConnectsCarriesAccessUnitsAndReportsPli) {
  const auto units = encode_test_pattern(45);
  ASSERT_GE(units.size(), 30u);

  auto sender_api = engine->create_api(loopback_settings(true)).value();
  // The viewer's api gets an empty codec list, yet its peer can still answer the video offer and
  // receive the stream.
  auto viewer_api = engine->create_api(loopback_settings(false)).value();
  const auto config = config_with_certificate();
  auto teacher = sender_api->create_peer_connection(config).value();
  auto student = viewer_api->create_peer_connection(config_with_certificate()).value();
  auto source = sender_api->create_video_source(rtc_test::broadcast_track("room.1")).value();
  auto sender = teacher->add_video(source).value();

  std::vector<std::vector<std::uint8_t>> received;
  // Installed before negotiation so that no early access unit arrives without a handler.
  ASSERT_TRUE(gst_on_received_video(*student, [&](std::vector<std::uint8_t> unit) {
    std::lock_guard lock(waiter.mutex());
    received.push_back(std::move(unit));
    waiter.notify();
  }));

  const auto offer = negotiate(*teacher, *student);
  EXPECT_THAT(fakes::sdp_video_payload_types(offer.sdp), ElementsAre("96", "97", "98"));
  EXPECT_THAT(offer.sdp, AllOf(HasSubstr("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028"),
                               HasSubstr("a=rtcp-fb:97 ccm fir"), HasSubstr("a=rtcp-fb:97 nack pli")));
  EXPECT_THAT(offer.sdp, HasSubstr(" 127.0.0.1 ")) << "loopback host candidate";
  EXPECT_THAT(offer.sdp, ::testing::Not(HasSubstr("::1"))) << "IPv6 is outside the network types";

  ASSERT_TRUE(wait_connected(*teacher));
  ASSERT_TRUE(wait_connected(*student));
  const std::vector<std::shared_ptr<VideoSender>> targets{sender};
  for (const auto& unit : units) {
    // At the pattern's 30 frames per second one frame lasts 33,333 microseconds, the duration
    // given with each unit.
    ASSERT_TRUE(source->write_sample({unit, 33'333}, targets));
    std::this_thread::sleep_for(5ms);  // a gentle pace for the receiver's jitter buffer
  }
  // Half is enough, 22 of 45 units, because the media travels over UDP and early units can be lost
  // while the receiver starts up.
  ASSERT_TRUE(waiter.wait([&] { return received.size() >= units.size() / 2; }))
      << "received " << received.size() << " of " << units.size();
  {
    // More units may still be arriving on another thread, so the vector is read under the lock.
    // Three leading zeros mean the unit starts with a four-byte start code.
    std::lock_guard lock(waiter.mutex());
    EXPECT_THAT(std::vector<std::uint8_t>(received[0].begin(), received[0].begin() + 3), ElementsAre(0, 0, 0));
  }

  std::vector<RtcpFeedbackKind> feedback;
  std::function<void()> read_next;
  read_next = [&] {
    sender->read_rtcp([&](Result<std::vector<RtcpFeedbackKind>> batch) {
      // A failed read, as after the sender has stopped, is dropped without touching the list.
      if (!batch) return;
      std::lock_guard lock(waiter.mutex());
      feedback.insert(feedback.end(), batch->begin(), batch->end());
      waiter.notify();
    });
  };
  // The read is started before the keyframe request, which travels from the student back to the
  // teacher's sender as an RTCP PLI.
  read_next();
  ASSERT_TRUE(gst_request_keyframe(*student));
  EXPECT_TRUE(waiter.wait([&] { return std::ranges::count(feedback, RtcpFeedbackKind::pli) > 0; }))
      << "no PLI reached the sender";

  auto stats = await<StatsReport>(waiter, [&](auto done) { teacher->get_stats(done); }).value();
  ASSERT_FALSE(stats.outbound_rtp.empty());
  EXPECT_EQ(stats.outbound_rtp[0].kind, "video");
  EXPECT_GT(stats.outbound_rtp[0].packets_sent, 0u);

  // The handlers refer to locals such as received, which are declared after the peers and
  // therefore destroyed before them. Everything is stopped and closed while those locals still
  // exist.
  sender->stop();
  teacher->close();
  student->close();
}

TEST_F(GstEngineTest, DataChannelCarriesBinaryBothWaysAndRefusesSendsBeforeOpen) {
  auto api = engine->create_api(loopback_settings(false)).value();
  auto a = api->create_peer_connection(config_with_certificate()).value();
  auto b = api->create_peer_connection({}).value();
  auto channel_a = a->create_data_channel("file-transfer-binary", {}).value();
  bool a_open = false;
  std::vector<std::vector<std::uint8_t>> at_a, at_b;
  std::shared_ptr<DataChannel> channel_b;
  channel_a->on_open([&] {
    std::lock_guard lock(waiter.mutex());
    a_open = true;
    waiter.notify();
  });
  channel_a->on_message([&](auto m) {
    std::lock_guard lock(waiter.mutex());
    at_a.push_back(std::move(m));
    waiter.notify();
  });
  b->on_data_channel([&](std::shared_ptr<DataChannel> channel) {
    // The message handler is attached before the channel is published to the test thread, so the
    // test cannot send on a channel whose other end isn't listening yet.
    channel->on_message([&](auto m) {
      std::lock_guard lock(waiter.mutex());
      at_b.push_back(std::move(m));
      waiter.notify();
    });
    std::lock_guard lock(waiter.mutex());
    channel_b = std::move(channel);
    waiter.notify();
  });

  const std::vector<std::uint8_t> early{1, 2, 3};
  const auto refused = channel_a->send(early);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("DataChannel is not opened"));
  // A refused send leaves nothing queued, so the early bytes cannot turn up at the other peer
  // after opening.
  EXPECT_EQ(channel_a->buffered_amount(), 0u);

  negotiate(*a, *b);
  // Each side learns of the open channel through its own callback, in no fixed order, so both are
  // awaited before either channel is used.
  ASSERT_TRUE(waiter.wait([&] { return a_open && channel_b != nullptr; }));
  EXPECT_EQ(channel_a->ready_state(), DataChannelState::open);
  EXPECT_EQ(channel_b->label(), "file-transfer-binary");

  std::vector<std::uint8_t> big(64 * 1024);
  // Since 7 is odd, the pattern runs through all 256 byte values before repeating; index 37, for
  // example, gives 259, stored as 3. Lost, swapped or shifted bytes within a block therefore show
  // up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // Zero bytes at the start and in the middle show that the length is carried with the message and
  // not taken from a terminator.
  const std::vector<std::uint8_t> with_zeros{0, 255, 0, 0, 42};
  ASSERT_TRUE(channel_a->send(big));
  ASSERT_TRUE(channel_a->send(with_zeros));
  ASSERT_TRUE(channel_b->send(with_zeros));
  // The exact counts also show that the 64 KiB message arrives as one message and not in pieces.
  // The comparisons below rely on the order of sending being kept.
  ASSERT_TRUE(waiter.wait([&] { return at_b.size() == 2 && at_a.size() == 1; }));
  EXPECT_EQ(at_b[0], big);
  EXPECT_EQ(at_b[1], with_zeros);
  EXPECT_EQ(at_a[0], with_zeros);

  a->close();
  b->close();
}

TEST_F(GstEngineTest, ReportsWhatWebrtcbinCannotGive) {
  const auto capabilities = engine->capabilities();
  EXPECT_FALSE(capabilities.candidate_pair_state);
  EXPECT_FALSE(capabilities.transport_bytes);
  EXPECT_FALSE(capabilities.multiple_stun_servers);
  EXPECT_FALSE(capabilities.sctp_tuning);
  EXPECT_FALSE(capabilities.candidate_add_error);
  EXPECT_FALSE(capabilities.aes_gcm_srtp);
  EXPECT_FALSE(capabilities.session_certificate);
  auto api = engine->create_api(rtc_test::broadcast_settings()).value();
  // A single SRTP profile agrees with aes_gcm_srtp being false above, although the same broadcast
  // settings are passed in as for the other tests.
  EXPECT_THAT(api->srtp_profiles(), ElementsAre(SrtpProfile::aes128_cm_hmac_sha1_80));
  auto pc = api->create_peer_connection({}).value();
  EXPECT_FALSE(pc->selected_candidate_pair());
  pc->close();
}

// The engine whose GStreamer starts on a thread of its own answers like the one made at once: a log handler set at
// once is neither lost nor blocks, the capabilities need no GStreamer, and connections and certificates wait for it.
TEST(GstBackgroundEngine, AnswersLikeTheEngineOnceGStreamerIsUp) {
  // This factory returns the engine itself rather than a Result, so a failed start can't be
  // reported here. It has to surface in a later call that returns one, such as
  // generate_certificate below.
  std::unique_ptr<Engine> engine = make_gst_webrtc_engine_in_background();
  engine->set_log_handler(EngineLogLevel::warning, [](EngineLogLevel, std::string) {});
  EXPECT_FALSE(engine->capabilities().session_certificate);
  auto certificate = engine->generate_certificate();
  ASSERT_TRUE(certificate) << certificate.error();
  auto api = engine->create_api(rtc_test::broadcast_settings()).value();
  EXPECT_THAT(api->srtp_profiles(), ElementsAre(SrtpProfile::aes128_cm_hmac_sha1_80));
  auto pc = api->create_peer_connection({}).value();
  pc->close();
  engine->set_log_handler(std::nullopt, {});
}

}  // namespace
}  // namespace tovanta::platform::webrtc

// Re-runs itself inside a fresh network namespace that has only loopback; fails loudly when that is not allowed.
int main(int argc, char** argv) {
  // The variable marks the second run. It survives exec, so the copy started inside the namespace
  // skips this block and runs the tests instead of starting itself again without end.
  if (std::getenv("TOVANTA_RTC_NETNS") == nullptr) {
    setenv("TOVANTA_RTC_NETNS", "1", 1);
    std::vector<char*> args = {
        const_cast<char*>("unshare"), const_cast<char*>("-n"),
        const_cast<char*>("--"),      const_cast<char*>("sh"),
        const_cast<char*>("-c"),      const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
    // After the script, sh takes the first extra argument as $0 and the rest as "$@". Appending
    // the whole argv thus makes exec start this same program with its original arguments, for
    // example a test filter.
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    // execvp finds the end of the list by this null pointer.
    args.push_back(nullptr);
    execvp("unshare", args.data());
    // execvp returns only when it fails, so these lines run when unshare could not be started.
    // Failing here keeps the tests from running on the host's real network interfaces.
    std::perror("rtc engine tests need a loopback-only network namespace: cannot run unshare -n");
    return 1;
  }
  // GStreamer has to be initialised before a test builds a pipeline. It also removes its own
  // options from argc and argv, so GoogleTest parses what is left.
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
