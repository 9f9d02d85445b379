/*
 * Paces frames against two instants, the last accepted frame and the last captured one. The caller
 * reports arrivals through note_new_frame, asks poll what to do and wait_time how long to sleep.
 * note_frame_queued closes the loop: an idle refresh is given only while a keyframe is owed.
 */
#include "screenshare/wgc_capture_pacer.h"

#include <algorithm>

namespace tovanta::screenshare {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr platform::Nanos kTolerance = milliseconds(3);
constexpr platform::Nanos kMinWait = milliseconds(1);

// Distance from `earlier` to `now`; an instant before `earlier` counts as no distance at all.
platform::Nanos since(platform::MonoTime earlier, platform::MonoTime now) {
  return now > earlier ? now - earlier : platform::Nanos::zero();
}

}  // namespace

CapturePacer::CapturePacer(std::uint32_t fps) {
  const microseconds interval(1'000'000 / std::max<std::uint32_t>(fps, 1));
  // At 30 fps the interval is 33,333 us and the gap 30.333 ms; from 334 fps up the interval is
  // under the tolerance and the gap is zero.
  min_gap_ = interval > kTolerance ? platform::Nanos(interval) - kTolerance : platform::Nanos::zero();
}

bool CapturePacer::try_accept(platform::MonoTime now) {
  if (last_accepted_ && since(*last_accepted_, now) < min_gap_) return false;
  last_accepted_ = now;
  return true;
}

void CapturePacer::note_new_frame(platform::MonoTime now) {
  last_frame_at_ = now;
  refresh_done_ = false;
  idle_deadline_.reset();
}

PacerDecision CapturePacer::poll(platform::MonoTime now, bool has_pending) {
  if (has_pending) {
    // The gap must have passed since the latest arrival, and in try_accept also since the last
    // accepted frame.
    if (!last_frame_at_ || since(*last_frame_at_, now) < min_gap_) return PacerDecision::Nothing;
    return try_accept(now) ? PacerDecision::ProcessPending : PacerDecision::Nothing;
  }
  if (idle_deadline_ && now < *idle_deadline_) return PacerDecision::Nothing;
  if (!keyframe_owed_ || refresh_done_ || !last_frame_at_) return PacerDecision::Nothing;
  if (since(*last_frame_at_, now) < kIdleRefreshAfter) return PacerDecision::Nothing;
  // Blocks further refreshes until a new frame arrives or rearm_idle_refresh runs.
  refresh_done_ = true;
  return PacerDecision::IdleRefresh;
}

platform::Nanos CapturePacer::wait_time(platform::MonoTime now, bool has_pending) const {
  if (!has_pending) return kMaxWait;
  std::optional<platform::MonoTime> due;
  for (const auto& mark : {last_accepted_, last_frame_at_}) {
    // The later mark decides: accepted at 0 ms, captured at 10 ms, 30 fps gives 40.333 ms, so a
    // call at 20 ms waits 20.333 ms.
    if (mark && (!due || *mark + min_gap_ > *due)) due = *mark + min_gap_;
  }
  const platform::Nanos wait = due ? since(now, *due) : platform::Nanos::zero();
  return std::clamp(wait, kMinWait, kMaxWait);
}

void CapturePacer::note_frame_queued(bool keyframe, bool queued, platform::MonoTime now) {
  if (!keyframe) {
    keyframe_owed_ = true;
    return;
  }
  keyframe_owed_ = !queued;
  if (!queued) rearm_idle_refresh(now);
}

void CapturePacer::rearm_idle_refresh(platform::MonoTime now) {
  refresh_done_ = false;
  idle_deadline_ = now + kIdleRefreshAfter;
}

}  // namespace tovanta::screenshare
