// The teacher's pause of a broadcast: which frames reach the viewers while it holds, which picture the keepalive
// repeats to them, and how live frames come back.

#include "screenshare/broadcast/share_freeze.h"

#include <gtest/gtest.h>

#include <chrono>

#include "screenshare/broadcast/frame_fanout.h"
#include "screenshare/broadcast/frame_path_support.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;
using bc::FreezePhase;

TEST(ShareFreeze, HoldsOnAWholePictureAndResumesOnlyFromAKeyframe) {
  // Each step: an order (f = freeze, u = unfreeze) or a pushed frame (k = keyframe, d = delta), with the answer.
  struct Step {
    char what;
    bool send_or_changed;
    bool want_keyframe;
    FreezePhase after;
  };
  const Step steps[] = {
      {'d', true, false, FreezePhase::live},
      {'u', false, false, FreezePhase::live},
      {'f', true, false, FreezePhase::freezing},
      {'f', false, false, FreezePhase::freezing},
      {'d', true, true, FreezePhase::freezing},  // still live until a whole picture passed
      {'k', true, false, FreezePhase::frozen},   // the held picture
      {'d', false, false, FreezePhase::frozen},
      {'k', false, false, FreezePhase::frozen},  // a later keyframe must not replace the held one
      {'u', true, false, FreezePhase::thawing},
      {'d', false, true, FreezePhase::thawing},  // the viewers lack the frames it refers to
      {'f', true, false, FreezePhase::frozen},   // nothing live went out since the thaw
      {'u', true, false, FreezePhase::thawing},
      {'k', true, false, FreezePhase::live},
      {'d', true, false, FreezePhase::live},
      {'f', true, false, FreezePhase::freezing},
      {'u', true, false, FreezePhase::live},  // nothing held yet
      {'d', true, false, FreezePhase::live},
  };
  bc::ShareFreeze freeze;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++ << " " << step.what);
    if (step.what == 'f' || step.what == 'u') {
      EXPECT_EQ(step.what == 'f' ? freeze.freeze() : freeze.unfreeze(), step.send_or_changed);
    } else {
      const auto admission = freeze.admit(step.what == 'k');
      EXPECT_EQ(admission.send, step.send_or_changed);
      EXPECT_EQ(admission.want_keyframe, step.want_keyframe);
    }
    EXPECT_EQ(freeze.phase(), step.after);
    EXPECT_EQ(freeze.holding(), step.after == FreezePhase::frozen || step.after == FreezePhase::thawing);
  }
}

class ShareFreezeSessionTest : public FrameFanoutTest {
 protected:
  static constexpr std::size_t kSessionSleepers = 2;  // the keepalive and the network sampler

  bool set_frozen(bool frozen) { return run(bc::set_broadcast_frozen(*session, frozen)); }
  Result<bool> frame(std::string type, std::uint64_t ts, std::uint8_t mark) {
    return push(session, std::move(type), ts, {0, 0, 0, 1, 0x65, mark});
  }
  std::uint8_t mark_of(const rtc::VideoSample& sample) const { return sample.data.back(); }

  std::shared_ptr<bc::BroadcastSessionHandle> session;
};

TEST_F(ShareFreezeSessionTest, ViewersKeepTheHeldPictureWhileTheCaptureGoesOnAndGetLiveFramesFromTheNextKeyframe) {
  session = make_session("pause");
  auto sender = connect_peer(session, "p");
  clock.wait_for_pending(kSessionSleepers);
  settle(session);
  const auto before = sender->writes().size();

  ASSERT_TRUE(set_frozen(true));
  EXPECT_EQ(frame("delta", 1'030'000, 1), true);  // passes, and asks the encoder for the picture to hold
  EXPECT_EQ(frame("key", 1'040'000, 2), false);
  std::uint64_t ts = 1'050'000;
  for (std::uint8_t mark = 3; mark < 40; ++mark, ts += 33'000) {
    step(33ms, kSessionSleepers);
    EXPECT_EQ(frame(mark % 10 == 0 ? "key" : "delta", ts, mark), false);
  }
  // About 1.2 s of capture went nowhere but into the keepalive's replays of the held keyframe.
  const auto writes = sender->writes();
  ASSERT_GT(writes.size(), before + 2);
  EXPECT_EQ(mark_of(writes[before]), 1);
  for (std::size_t i = before + 1; i < writes.size(); ++i) EXPECT_EQ(mark_of(writes[i]), 2) << i;
  const auto held = writes.size();
  for (int i = 0; i < 8; ++i) step(250ms, kSessionSleepers);
  EXPECT_GT(sender->writes().size(), held);
  EXPECT_EQ(mark_of(sender->writes().back()), 2);
  EXPECT_EQ(peek(session).cached_keyframe->data.back(), 2);

  ASSERT_TRUE(set_frozen(false));
  EXPECT_FALSE(set_frozen(false));
  const auto thawed = sender->writes().size();
  EXPECT_EQ(frame("delta", ts, 50), true);  // dropped, with a keyframe asked for
  EXPECT_EQ(sender->writes().size(), thawed);
  ASSERT_TRUE(frame("key", ts + 33'000, 51));
  ASSERT_TRUE(frame("delta", ts + 66'000, 52));
  const auto after = sender->writes();
  ASSERT_EQ(after.size(), thawed + 2);
  EXPECT_EQ(mark_of(after[thawed]), 51);
  EXPECT_EQ(mark_of(after[thawed + 1]), 52);
  EXPECT_EQ(logged("SHARE_FREEZE session=pause phase=live").size(), 1u);
  EXPECT_TRUE(logged("IDLE_KEEPALIVE_ONLY_PROLONGED").empty());
}

}  // namespace
}  // namespace tovanta::broadcast_test
