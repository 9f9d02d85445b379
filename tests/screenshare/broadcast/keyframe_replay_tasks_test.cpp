// The idle keepalive and the new-peer replay: when the cached keyframe is written again without a live frame.

#include "screenshare/broadcast/keyframe_replay_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "screenshare/broadcast/frame_path_support.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;

// The restamp steps of the idle replays, in milliseconds.
std::vector<std::uint64_t> idle_replay_steps_ms(const std::vector<std::string>& lines) {
  static const std::regex step("reason=idle_keepalive restampStepUs=(\\d+)");
  std::vector<std::uint64_t> steps;
  for (const auto& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, step)) steps.push_back(std::stoull(match[1]) / 1000);
  }
  return steps;
}

class KeyframeReplayTasksTest : public FrameFanoutTest {
 protected:
  // Between steps only the session's own tasks sleep: the keepalive and the network sampler.
  static constexpr std::size_t kSessionSleepers = 2;

  void SetUp() override {
    FrameFanoutTest::SetUp();
    session = make_session("idle");
    sender = connect_peer(session, "p");
    clock.wait_for_pending(kSessionSleepers);
  }

  std::vector<std::string> idle_replays() {
    return logged("Replayed cached keyframe session=idle reason=idle_keepalive");
  }

  std::shared_ptr<bc::BroadcastSessionHandle> session;
  std::shared_ptr<fakes::FakeVideoSender> sender;
};

TEST_F(KeyframeReplayTasksTest, LiveFramesAtThirtyPerSecondNeverGetAKeepalive) {
  ASSERT_TRUE(push(session, "key", 1'000'000));
  for (std::uint64_t i = 1; i <= 150; ++i) {
    step(33ms, kSessionSleepers);
    ASSERT_TRUE(push(session, "delta", 1'000'000 + i * 33'000));
  }
  EXPECT_TRUE(idle_replays().empty());
  EXPECT_TRUE(logged("IDLE_KEYFRAME_KEEPALIVE_START").empty());
}

TEST_F(KeyframeReplayTasksTest, AStoppedStreamIsReplayedEveryHalfSecondUntilTheNextLiveFrame) {
  ASSERT_TRUE(push(session, "key", 1'000'000));
  std::uint64_t waited_ms = 0;
  while (idle_replays().empty() && waited_ms < 2000) {
    step(50ms, kSessionSleepers);
    waited_ms += 50;
  }
  EXPECT_GE(waited_ms, 1000u);
  EXPECT_LE(waited_ms, 1250u);

  for (int i = 0; i < 60; ++i) step(50ms, kSessionSleepers);  // three more seconds
  const auto steps = idle_replay_steps_ms(idle_replays());
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps.front(), waited_ms);  // the replay continues the timeline by the quiet time
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(steps[i], 500u) << i;
  ASSERT_EQ(logged("IDLE_KEYFRAME_KEEPALIVE_START").size(), 1u);
  EXPECT_NE(logged("IDLE_KEYFRAME_KEEPALIVE_START")
                .front()
                .find("sinceLastLiveMs=" + std::to_string(waited_ms) + " targetPeers=1"),
            std::string::npos);

  // A minute without live frames warns, and again a minute later.
  while (logged("IDLE_KEEPALIVE_ONLY_PROLONGED").size() < 2) step(250ms, kSessionSleepers);
  std::vector<std::uint64_t> gaps;
  for (const auto& line : logged("IDLE_KEEPALIVE_ONLY_PROLONGED")) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match,
                                  std::regex("session=idle liveGapMs=(\\d+) keepaliveReplays=\\d+ "
                                             "targetPeers=1$")))
        << line;
    gaps.push_back(std::stoull(match[1]));
  }
  EXPECT_GE(gaps[0], 60'000u);
  EXPECT_LT(gaps[0], 60'250u);  // the first tick past the minute
  EXPECT_EQ(gaps[1], gaps[0] + 60'000);

  const auto replays = idle_replays().size();
  EXPECT_EQ(sender->writes().size(), 1 + replays);
  ASSERT_TRUE(push(session, "delta", 200'000'000));
  const auto end = logged("IDLE_KEYFRAME_KEEPALIVE_END");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end.front().find("keepaliveReplays=" + std::to_string(replays)), std::string::npos) << end.front();
  const auto state = peek(session);
  EXPECT_FALSE(state.idle_keepalive_since_ms);
  EXPECT_EQ(state.stats.frames_pushed, 2u);  // replays are not pushes
}

TEST_F(KeyframeReplayTasksTest, NoKeepaliveBeforeTheFirstLiveFrame) {
  with_state(session, [](bc::BroadcastSessionState& state) {
    state.cached_keyframe = bc::CachedKeyframe{{0, 0, 0, 1, 0x65}, 5, state.now_ms()};
  });
  for (int i = 0; i < 20; ++i) step(250ms, kSessionSleepers);
  EXPECT_TRUE(idle_replays().empty());
}

TEST_F(KeyframeReplayTasksTest, ANewPeerGetsOneReplayWhenItCanTakeMediaAndIsGivenUpAfterEightSeconds) {
  ASSERT_TRUE(push(session, "key", 1'000'000));

  // A peer that never answers: its task polls silently and ends after about 8 s.
  create(session, "late");
  clock.wait_for_pending(kSessionSleepers + 1);
  for (int elapsed = 0; elapsed < 7950; elapsed += 150) step(150ms, kSessionSleepers + 1);
  step(150ms, kSessionSleepers);
  for (int i = 0; i < 1000 && clock.pending_timers() != kSessionSleepers; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(clock.pending_timers(), kSessionSleepers);
  EXPECT_EQ(connected_replays("late"), 0u);

  // A peer replaced by a second handshake: only the second one's task replays.
  create(session, "again");
  auto student = answer_offer(engine->fake, create(session, "again").offer_sdp);
  ASSERT_TRUE(run(session->set_remote_description("again", student.answer_sdp, "answer")));
  for (int i = 0; i < 1000 && connected_replays("again") == 0; ++i) {
    if (i % 100 == 0) clock.advance(150ms);
    std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < 1000 && clock.pending_timers() != kSessionSleepers; ++i) {
    clock.advance(150ms);
    std::this_thread::sleep_for(1ms);
  }
  const auto replays = logged("reason=connected_send_ready");
  ASSERT_EQ(connected_replays("again"), 1u);
  EXPECT_NE(replays.back().find("Replayed cached keyframe session=idle reason=connected_send_ready"), std::string::npos)
      << replays.back();
}

}  // namespace
}  // namespace tovanta::broadcast_test
