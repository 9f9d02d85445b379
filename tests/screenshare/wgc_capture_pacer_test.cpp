#include "screenshare/wgc_capture_pacer.h"

#include <gtest/gtest.h>

namespace tovanta::screenshare {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const platform::MonoTime kT0 = platform::MonoTime{} + std::chrono::hours(1);

TEST(CapturePacer, MinGapFromFrameRate) {
  struct Case {
    std::uint32_t fps;
    nanoseconds min_gap;
  };
  for (const auto& c : {Case{30, nanoseconds(30'333'000)}, Case{0, milliseconds(997)}, Case{1, milliseconds(997)},
                        Case{60, nanoseconds(13'666'000)}, Case{500, nanoseconds(0)}}) {
    EXPECT_EQ(CapturePacer(c.fps).min_gap(), c.min_gap) << c.fps << " fps";
  }
  // A zero gap lets every frame through, even at the same instant.
  CapturePacer fast(500);
  EXPECT_TRUE(fast.try_accept(kT0));
  EXPECT_TRUE(fast.try_accept(kT0));
}

TEST(CapturePacer, EarlyFrameIsHeldAndReleasedWhenDue) {
  CapturePacer pacer(30);
  pacer.note_new_frame(kT0);
  ASSERT_TRUE(pacer.try_accept(kT0));
  pacer.note_frame_queued(false, true, kT0);

  const auto second = kT0 + milliseconds(10);
  pacer.note_new_frame(second);
  EXPECT_FALSE(pacer.try_accept(second));  // held back
  // Due at last_frame_at + min_gap, the later of the two marks.
  const auto due = second + pacer.min_gap();
  EXPECT_EQ(pacer.wait_time(second, true), pacer.min_gap());
  EXPECT_EQ(pacer.poll(due - nanoseconds(1), true), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(due, true), PacerDecision::ProcessPending);
  // Released once: the next frame is measured from the release.
  EXPECT_FALSE(pacer.try_accept(due + milliseconds(1)));
  // A due time that has passed still sleeps 1 ms, never 0; no held frame sleeps 100 ms.
  EXPECT_EQ(pacer.wait_time(due + milliseconds(500), true), milliseconds(1));
  EXPECT_EQ(pacer.wait_time(due, false), milliseconds(100));
}

TEST(CapturePacer, InstantBeforeLastAcceptedCountsAsNoDistance) {
  CapturePacer pacer(30);
  ASSERT_TRUE(pacer.try_accept(kT0));
  EXPECT_FALSE(pacer.try_accept(kT0 - milliseconds(50)));
}

TEST(CapturePacer, SixtyFramesPerSecondIntoThirty) {
  CapturePacer pacer(30);
  int accepted_directly = 0;
  int released = 0;
  bool held = false;
  // 60 frames, one every 16.667 ms; between two frames the pipeline polls once at the next frame's instant.
  for (int i = 0; i < 60; ++i) {
    const auto now = kT0 + nanoseconds(16'666'667LL * i);
    if (held && pacer.poll(now, true) == PacerDecision::ProcessPending) {
      ++released;
      held = false;
    }
    pacer.note_new_frame(now);
    if (pacer.try_accept(now)) {
      ++accepted_directly;
    } else {
      held = true;  // replaces the earlier held frame
    }
  }
  EXPECT_EQ(accepted_directly, 30);
  EXPECT_EQ(released, 0);  // a newer frame always came first
}

TEST(CapturePacer, ExactlyOneIdleRefreshAfterDelta) {
  CapturePacer pacer(30);
  pacer.note_new_frame(kT0);
  ASSERT_TRUE(pacer.try_accept(kT0));
  pacer.note_frame_queued(false, true, kT0);

  EXPECT_EQ(pacer.poll(kT0 + milliseconds(599), false), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(kT0 + milliseconds(600), false), PacerDecision::IdleRefresh);
  EXPECT_EQ(pacer.poll(kT0 + milliseconds(700), false), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(kT0 + milliseconds(5000), false), PacerDecision::Nothing);

  // The queued refresh keyframe settles the debt: never another refresh while the screen stays still.
  pacer.note_frame_queued(true, true, kT0 + milliseconds(601));
  EXPECT_EQ(pacer.poll(kT0 + milliseconds(60'000), false), PacerDecision::Nothing);

  // A new frame and another delta start the cycle again, counted from that frame.
  const auto later = kT0 + milliseconds(70'000);
  pacer.note_new_frame(later);
  ASSERT_TRUE(pacer.try_accept(later));
  pacer.note_frame_queued(false, false, later);  // refused deltas owe a keyframe too
  EXPECT_EQ(pacer.poll(later + milliseconds(599), false), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(later + milliseconds(600), false), PacerDecision::IdleRefresh);
}

TEST(CapturePacer, NoIdleRefreshAfterKeyframe) {
  CapturePacer pacer(30);
  pacer.note_new_frame(kT0);
  ASSERT_TRUE(pacer.try_accept(kT0));
  pacer.note_frame_queued(true, true, kT0);
  for (int ms : {600, 1200, 10'000}) EXPECT_EQ(pacer.poll(kT0 + milliseconds(ms), false), PacerDecision::Nothing);
}

TEST(CapturePacer, RefusedRefreshRetriesSixHundredMillisecondsAfterRefusal) {
  CapturePacer pacer(30);
  pacer.note_new_frame(kT0);
  ASSERT_TRUE(pacer.try_accept(kT0));
  pacer.note_frame_queued(false, true, kT0);
  ASSERT_EQ(pacer.poll(kT0 + milliseconds(600), false), PacerDecision::IdleRefresh);

  const auto refused = kT0 + milliseconds(650);
  pacer.note_frame_queued(true, false, refused);
  EXPECT_EQ(pacer.poll(refused + milliseconds(599), false), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(refused + milliseconds(600), false), PacerDecision::IdleRefresh);
  EXPECT_EQ(pacer.poll(refused + milliseconds(700), false), PacerDecision::Nothing);

  // A refresh with nothing to re-encode is re-armed the same way.
  const auto rearmed = refused + milliseconds(800);
  pacer.rearm_idle_refresh(rearmed);
  EXPECT_EQ(pacer.poll(rearmed + milliseconds(599), false), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(rearmed + milliseconds(600), false), PacerDecision::IdleRefresh);
}

TEST(CapturePacer, NothingBeforeTheFirstFrame) {
  CapturePacer pacer(30);
  pacer.note_frame_queued(false, true, kT0);
  EXPECT_EQ(pacer.poll(kT0 + milliseconds(5000), false), PacerDecision::Nothing);
  EXPECT_EQ(pacer.poll(kT0 + milliseconds(5000), true), PacerDecision::Nothing);
  EXPECT_EQ(pacer.wait_time(kT0, true), milliseconds(1));
}

}  // namespace
}  // namespace tovanta::screenshare
