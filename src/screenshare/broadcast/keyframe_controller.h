#pragma once
// The session-wide keyframe request controller: it collects the RTCP feedback of every peer and spaces recovery
// keyframes out (one per 1800 ms at most, once the feedback has been quiet for 80 ms).

#include <cstdint>

#include "core/async/sync.h"

namespace tovanta::screenshare::broadcast {

// Times are Unix milliseconds, 0 meaning never; counters saturate.
struct KeyframeRequestController {
  std::uint64_t pending_pli = 0;
  std::uint64_t pending_fir = 0;
  std::uint64_t window_nack_count = 0;
  std::uint64_t recent_pli = 0;
  std::uint64_t recent_fir = 0;
  std::uint64_t recent_nack = 0;
  std::uint64_t window_started_at_ms = 0;
  std::uint64_t last_feedback_at_ms = 0;
  std::uint64_t last_keyframe_request_at_ms = 0;
  std::uint64_t last_recovery_keyframe_at_ms = 0;
  std::uint64_t last_join_keyframe_at_ms = 0;
  std::uint64_t recovery_keyframe_requests = 0;
  std::uint64_t join_keyframe_requests = 0;
  std::uint64_t debounced_keyframe_requests = 0;
  std::uint64_t recovery_min_spacing_ms = 1800;
  std::uint64_t feedback_quiet_ms = 80;

  // Counts one PLI, one FIR or one batch of `count` NACK packets received at `now`.
  void record_pli(std::uint64_t now);
  void record_fir(std::uint64_t now);
  void record_nacks(std::uint64_t count, std::uint64_t now);
  // Whether a frame pushed at `now` must carry a forced recovery keyframe; stamps the request when it must.
  bool decide(std::uint64_t now);
  // A join request: restarts the spacing and drops the pending feedback.
  void stamp_recovery(std::uint64_t now);
  // A cached-keyframe replay: the same, counted as a join keyframe.
  void stamp_replay(std::uint64_t now);
};

// The controller behind its own lock; the readers wait for it, everyone else only tries it.
struct LockedKeyframeController {
  async::AsyncMutex mutex;
  KeyframeRequestController value;
};

struct BroadcastSessionState;

// With the session lock held: whether the current push must answer "force a keyframe" (a pending join, a newly
// connected peer, or the controller's feedback decision).
bool decide_forced_keyframe(BroadcastSessionState& state);
// With the session lock held: the next push forces a keyframe, and the recovery spacing restarts.
void request_join_keyframe(BroadcastSessionState& state);
// With the session lock held: stamps a cached-keyframe replay on the controller, unless its lock is busy.
void stamp_keyframe_replay(BroadcastSessionState& state);
// Copies the controller's figures into the statistics.
void mirror_keyframe_controller(BroadcastSessionState& state, const KeyframeRequestController& snapshot);
// Mirrors the controller when its lock is free.
void try_mirror_keyframe_controller(BroadcastSessionState& state);

}  // namespace tovanta::screenshare::broadcast
