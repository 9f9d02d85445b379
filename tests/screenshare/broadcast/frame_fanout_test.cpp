// The frame path: timestamp repair, the write gate, serialised writes, cached keyframe replay to chosen peers, and
// the keyframe request controller.

#include "screenshare/broadcast/frame_fanout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "screenshare/broadcast/frame_path_support.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;

TEST_F(FrameFanoutTest, TimestampsAreRepairedSoTheTrackNeverStallsOrRewinds) {
  auto session = make_session("ts");
  auto sender = connect_peer(session, "p");
  ASSERT_TRUE(push(session, "key", 1'000'000));
  EXPECT_EQ(peek(session).last_sample_timestamp_us, 1'000'000u);

  struct Case {
    const char* what;
    std::uint64_t pushed;
    std::uint64_t expected_ts;
    std::uint64_t expected_duration;
  };
  const Case cases[] = {
      {"equal", 1'000'000, 1'001'000, 1000},
      {"older", 5, 1'002'000, 1000},
      {"same 90 kHz tick", 1'002'005, 1'003'000, 1000},
      {"regular step", 1'036'000, 1'036'000, 33'000},
      {"ten minutes later", 1'036'000 + 700'000'000, 1'036'000 + 700'000'000, 600'000'000},
  };
  std::size_t index = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(push(session, "delta", c.pushed)) << c.what;
    EXPECT_EQ(peek(session).last_sample_timestamp_us, c.expected_ts) << c.what;
    const auto writes = sender->writes();
    ASSERT_EQ(writes.size(), index + 1) << c.what;
    EXPECT_EQ(writes[index].duration_us, c.expected_duration) << c.what;
    ++index;
  }
  // The first write had no previous timestamp.
  EXPECT_EQ(sender->writes().front().duration_us, 33'000u);
}

TEST_F(FrameFanoutTest, FramesWithoutPeersAreCountedAndGatedUntilAPeerIsReady) {
  auto session = make_session("gate-session");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(push(session, "key", 1000 + i * 33'000u));
  EXPECT_EQ(logged("WRITE_GATE_BLOCKED session=gate-session").size(), 1u);
  EXPECT_TRUE(logged("WRITE_GATE_BLOCKED_SUMMARY").empty());
  clock.advance(30s);
  ASSERT_TRUE(push(session, "delta", 200'000));
  const auto summary = logged("WRITE_GATE_BLOCKED_SUMMARY session=gate-session");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary.front().find("blockedForMs=30000 totalBlockedFrames=4 suppressedSinceLastLog=3"), std::string::npos)
      << summary.front();
  const auto state = peek(session);
  EXPECT_EQ(state.stats.frames_pushed, 4u);
  EXPECT_EQ(state.stats.bytes_pushed, 32u);

  // Answering the peer replays the cached keyframe to it; that write ends the blocked period. The peer's wait to
  // become send-ready replays it once more.
  auto sender = connect_peer(session, "p");
  const auto unblocked = logged("WRITE_GATE_UNBLOCKED");
  ASSERT_EQ(unblocked.size(), 1u);
  EXPECT_NE(unblocked.front().find("session=gate-session blockedForMs=30000 totalBlockedFrames=4"), std::string::npos)
      << unblocked.front();
  EXPECT_EQ(sender->writes().size(), 2u);
  EXPECT_EQ(logged("Replayed cached keyframe").size(), 2u);
}

// Wraps the session track: holds the first write until a second one arrives or 200 ms pass, and notes any overlap.
class SlowTrack final : public rtc::VideoSource {
 public:
  explicit SlowTrack(std::shared_ptr<rtc::VideoSource> inner) : inner_(std::move(inner)) {}
  const rtc::VideoTrackInfo& info() const override { return inner_->info(); }
  Status write_sample(const rtc::VideoSample& sample,
                      std::span<const std::shared_ptr<rtc::VideoSender>> targets) override {
    std::unique_lock lock(mutex_);
    ++active_;
    if (active_ > 1) overlapped = true;
    changed_.notify_all();
    if (calls_++ == 0) changed_.wait_for(lock, 200ms, [&] { return active_ > 1; });
    auto result = inner_->write_sample(sample, targets);
    --active_;
    return result;
  }
  std::atomic<bool> overlapped{false};

 private:
  std::shared_ptr<rtc::VideoSource> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int active_ = 0;
  int calls_ = 0;
};

TEST_F(FrameFanoutTest, TwoProducersNeverWriteOneSessionsSamplesAtOnce) {
  auto session = make_session("two-producers");
  auto sender = connect_peer(session, "p");
  ASSERT_TRUE(push(session, "key", 1'000'000, {1}));
  std::shared_ptr<SlowTrack> slow;
  with_state(session, [&](bc::BroadcastSessionState& state) {
    slow = std::make_shared<SlowTrack>(state.video_track);
    state.video_track = slow;
  });
  auto first = fakes::start_task(runtime, bc::push_broadcast_frame(*session, {{2}, "delta", 1'033'000}));
  auto second = fakes::start_task(runtime, bc::push_broadcast_frame(*session, {{3}, "delta", 1'066'000}));
  ASSERT_TRUE(wait(first));
  ASSERT_TRUE(wait(second));
  EXPECT_FALSE(slow->overlapped);
  const auto writes = sender->writes();
  ASSERT_EQ(writes.size(), 3u);
  // Whatever the order the producers got the lock in, the timestamps of the plans rose in the order of the writes.
  EXPECT_EQ(peek(session).last_sample_timestamp_us,
            writes[2].data == std::vector<std::uint8_t>{3} ? 1'066'000u : 1'067'000u);
}

TEST_F(FrameFanoutTest, ReplayToOnePeerReachesOnlyThatPeer) {
  auto session = make_session("replay");
  auto first = connect_peer(session, "p1");
  auto second = connect_peer(session, "p2");
  ASSERT_TRUE(push(session, "key", 1'000'000));
  ASSERT_EQ(first->writes().size(), 1u);
  ASSERT_EQ(second->writes().size(), 1u);
  // Under the second of quiet after which the idle keepalive would replay to both.
  clock.advance(900ms);
  with_state(session, [](bc::BroadcastSessionState& state) {
    bc::replay_cached_keyframe(state, {"p2", "p2"}, "late_join");
  });
  EXPECT_EQ(first->writes().size(), 1u);
  const auto writes = second->writes();
  ASSERT_EQ(writes.size(), 2u);  // a target named twice is written once
  EXPECT_EQ(writes[1].duration_us, 900'000u);
  const auto state = peek(session);
  EXPECT_EQ(state.last_sample_timestamp_us, 1'900'000u);
  EXPECT_EQ(state.stats.frames_pushed, 1u);
  ASSERT_EQ(logged("Replayed cached keyframe").size(), 1u);
  EXPECT_EQ(logged("Replayed cached keyframe").front(),
            "[NativeBroadcast] Replayed cached keyframe session=replay reason=late_join restampStepUs=900000 "
            "cacheAgeMs=900 targetPeers=[\"p2\"]");
  ASSERT_TRUE(state.stats.runtime_summary);
  EXPECT_EQ(state.stats.runtime_summary->join_keyframe_requests, 1u);
}

TEST_F(FrameFanoutTest, ReaderFeedbackForcesOneKeyframeOnceItSettles) {
  auto session = make_session("pli");
  auto sender = connect_peer(session, "p");
  settle(session);
  // Two seconds of live frames: past the spacing after the join keyframes, with no idle replay in between.
  for (std::uint64_t ts = 1'500'000; ts <= 3'000'000; ts += 500'000) {
    clock.advance(500ms);
    EXPECT_EQ(push(session, "delta", ts), false);
  }
  sender->inject_rtcp({rtc::RtcpFeedbackKind::pli});
  // The reader counts the batch on the runtime; wait until the controller saw it.
  for (int i = 0; i < 1000 && logged("PLI_FIR_OBSERVED").empty(); ++i) std::this_thread::sleep_for(1ms);
  bool counted = false;
  for (int i = 0; i < 1000 && !counted; ++i) {
    counted = run([](std::shared_ptr<bc::LockedSessionState> shared) -> async::Task<bool> {
      auto guard = co_await shared->value.keyframe_controller->mutex.lock();
      co_return shared->value.keyframe_controller->value.pending_pli == 1;
    }(session->state()));
  }
  ASSERT_TRUE(counted);
  EXPECT_EQ(logged("PLI_FIR_OBSERVED").front(), "[NativeBroadcast] PLI_FIR_OBSERVED peer=p pli=1 fir=0");
  clock.advance(40ms);
  EXPECT_EQ(push(session, "delta", 3'033'000), false);
  clock.advance(40ms);
  EXPECT_EQ(push(session, "delta", 3'066'000), true);
  EXPECT_EQ(push(session, "delta", 3'099'000), false);
}

// ---- the controller's decisions

TEST(KeyframeRequestController, PliIsAnsweredAfterTheQuietTimeAndSpacedBy1800Ms) {
  bc::KeyframeRequestController c;
  c.window_started_at_ms = 1000;
  c.record_pli(3000);
  EXPECT_FALSE(c.decide(3040));  // the burst may not be over
  EXPECT_TRUE(c.decide(3080));
  EXPECT_EQ(c.recovery_keyframe_requests, 1u);
  // PLIs every 500 ms: held back until 1800 ms after the forced keyframe.
  std::uint64_t now = 3080;
  for (int i = 0; i < 3; ++i) {
    now += 500;
    c.record_pli(now);
    EXPECT_FALSE(c.decide(now + 100));
  }
  EXPECT_EQ(c.debounced_keyframe_requests, 3u);
  now += 500;  // 5080: 2000 ms after the keyframe
  c.record_pli(now);
  EXPECT_FALSE(c.decide(now + 10));
  EXPECT_TRUE(c.decide(now + 80));
  EXPECT_EQ(c.pending_pli, 0u);
}

TEST(KeyframeRequestController, ThirtyNacksInAWindowForceAKeyframe) {
  bc::KeyframeRequestController c;
  c.window_started_at_ms = 1000;
  c.record_nacks(29, 5000);
  EXPECT_FALSE(c.decide(6000));
  c.record_nacks(1, 6000);
  EXPECT_TRUE(c.decide(6100));

  // 25, then 11 s of quiet, then 10: the window restarted and holds only the 10.
  bc::KeyframeRequestController d;
  d.window_started_at_ms = 1000;
  d.record_nacks(25, 2000);
  d.record_nacks(10, 13'000);
  EXPECT_EQ(d.window_nack_count, 10u);
  EXPECT_FALSE(d.decide(13'100));
}

TEST_F(FrameFanoutTest, AJoinForcesTheNextPushWhateverTheSpacing) {
  auto session = make_session("join");
  connect_peer(session, "p");
  settle(session);
  with_state(session, [](bc::BroadcastSessionState& state) { bc::request_join_keyframe(state); });
  EXPECT_EQ(push(session, "delta", 1'033'000), true);
  EXPECT_EQ(push(session, "delta", 1'066'000), false);
  const auto state = peek(session);
  EXPECT_EQ(state.keyframe_controller->value.last_keyframe_request_at_ms, state.now_ms());
}

}  // namespace
}  // namespace tovanta::broadcast_test
