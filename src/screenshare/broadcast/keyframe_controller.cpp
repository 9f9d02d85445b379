/*
 * Turns receiver feedback, joins and replays into spaced keyframe requests. The record functions
 * count feedback into a 10-second window and into pending demand, decide() answers that demand,
 * and the stamp functions clear it and restart the spacing. The functions that take the session
 * state only try the controller's lock, so a push does not wait behind feedback handling. Those
 * that get it copy the controller, release the lock and mirror the copy into the statistics.
 */
#include "screenshare/broadcast/keyframe_controller.h"

#include "core/log.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

namespace {

constexpr std::uint64_t kWindowMs = 10'000;

// A clock that steps back yields 0 instead of a huge unsigned difference, so the window stays open
// and the spacing counts as not yet over.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now >= since ? now - since : 0; }

}  // namespace

// The event that opens a new window is counted in it, hence 1 and not 0. pending_pli is outside
// the window: it survives the roll-over until a stamp clears it, so a PLI is not forgotten when no
// push follows soon.
void KeyframeRequestController::record_pli(std::uint64_t now) {
  if (elapsed(now, window_started_at_ms) >= kWindowMs) {
    window_started_at_ms = now;
    window_nack_count = recent_fir = recent_nack = 0;
    recent_pli = 1;
  } else {
    saturating_add(recent_pli);
  }
  saturating_add(pending_pli);
  last_feedback_at_ms = now;
}

void KeyframeRequestController::record_fir(std::uint64_t now) {
  if (elapsed(now, window_started_at_ms) >= kWindowMs) {
    window_started_at_ms = now;
    window_nack_count = recent_pli = recent_nack = 0;
    recent_fir = 1;
  } else {
    saturating_add(recent_fir);
  }
  saturating_add(pending_fir);
  last_feedback_at_ms = now;
}

void KeyframeRequestController::record_nacks(std::uint64_t count, std::uint64_t now) {
  if (elapsed(now, window_started_at_ms) >= kWindowMs) {
    window_started_at_ms = now;
    recent_pli = recent_fir = 0;
    // Both figures start equal, but a stamp clears only window_nack_count, the demand; recent_nack
    // keeps the window's total for the statistics.
    window_nack_count = recent_nack = count;
  } else {
    saturating_add(window_nack_count, count);
    saturating_add(recent_nack, count);
  }
  last_feedback_at_ms = now;
}

// Example: last request at 9,000, one PLI at 10,000. A push at 10,050 is debounced (1,050 < 1,800)
// and the PLI stays pending; a push at 10,800 passes both the spacing and the 80 ms quiet time and
// returns true.
bool KeyframeRequestController::decide(std::uint64_t now) {
  if (elapsed(now, window_started_at_ms) >= kWindowMs) {
    window_started_at_ms = now;
    window_nack_count = recent_pli = recent_fir = recent_nack = 0;
  }
  // One PLI or FIR is enough; lost packets count only from 30 NACKs in the window.
  const bool wanted = pending_pli > 0 || pending_fir > 0 || window_nack_count >= 30;
  if (!wanted) return false;
  const auto since = elapsed(now, last_keyframe_request_at_ms);
  if (since < recovery_min_spacing_ms) {
    // Counts refused calls, not feedback events: one waiting PLI adds one for every push inside
    // the spacing.
    saturating_add(debounced_keyframe_requests);
    return false;
  }
  // Wait for a burst of feedback to settle before answering it.
  if (last_feedback_at_ms != 0 && elapsed(now, last_feedback_at_ms) < feedback_quiet_ms) return false;
  stamp_recovery(now);
  return true;
}

void KeyframeRequestController::stamp_recovery(std::uint64_t now) {
  last_keyframe_request_at_ms = now;
  saturating_add(recovery_keyframe_requests);
  last_recovery_keyframe_at_ms = now;
  pending_pli = pending_fir = window_nack_count = 0;
}

// Shares last_keyframe_request_at_ms with stamp_recovery, so a replay also holds back the next
// recovery keyframe.
void KeyframeRequestController::stamp_replay(std::uint64_t now) {
  last_keyframe_request_at_ms = now;
  saturating_add(join_keyframe_requests);
  last_join_keyframe_at_ms = now;
  pending_pli = pending_fir = window_nack_count = 0;
}

bool decide_forced_keyframe(BroadcastSessionState& state) {
  bool force = false;
  // The sources are tried in order and only one is consumed. With a join pending, the connect
  // signal stays set and forces a keyframe on the following push.
  if (state.keyframe_join_pending) {
    state.keyframe_join_pending = false;
    force = true;
  } else if (state.peer_connected_signal->exchange(false)) {
    log::info("Tovanta::screenshare::broadcast::peer_manager",
              "[NativeBroadcast] Forcing keyframe after peer connected for session {}", state.session_id);
    force = true;
  } else if (auto guard = state.keyframe_controller->mutex.try_lock()) {
    auto& controller = state.keyframe_controller->value;
    force = controller.decide(state.now_ms());
    const auto snapshot = controller;
    guard.reset();
    mirror_keyframe_controller(state, snapshot);
  }
  if (force) saturating_add(state.stats.keyframes_requested);
  return force;
}

void request_join_keyframe(BroadcastSessionState& state) {
  // Set before the lock is tried: a busy controller costs only the restart of the spacing, not the
  // keyframe.
  state.keyframe_join_pending = true;
  auto guard = state.keyframe_controller->mutex.try_lock();
  if (!guard) return;
  auto& controller = state.keyframe_controller->value;
  controller.stamp_recovery(state.now_ms());
  const auto snapshot = controller;
  guard.reset();
  mirror_keyframe_controller(state, snapshot);
}

void stamp_keyframe_replay(BroadcastSessionState& state) {
  auto guard = state.keyframe_controller->mutex.try_lock();
  if (!guard) return;
  auto& controller = state.keyframe_controller->value;
  controller.stamp_replay(state.now_ms());
  const auto snapshot = controller;
  guard.reset();
  mirror_keyframe_controller(state, snapshot);
}

void try_mirror_keyframe_controller(BroadcastSessionState& state) {
  auto guard = state.keyframe_controller->mutex.try_lock();
  if (!guard) return;
  const auto snapshot = state.keyframe_controller->value;
  guard.reset();
  mirror_keyframe_controller(state, snapshot);
}

void mirror_keyframe_controller(BroadcastSessionState& state, const KeyframeRequestController& snapshot) {
  auto when = [](std::uint64_t ms) { return ms == 0 ? std::nullopt : std::optional<std::uint64_t>(ms); };
  auto& stats = state.stats;
  stats.last_keyframe_request_at_ms = when(snapshot.last_keyframe_request_at_ms);
  stats.last_recovery_keyframe_at_ms = when(snapshot.last_recovery_keyframe_at_ms);
  stats.last_join_keyframe_at_ms = when(snapshot.last_join_keyframe_at_ms);
  stats.recent_keyframe_requests = snapshot.recent_pli;
  saturating_add(stats.recent_keyframe_requests, snapshot.recent_fir);
  saturating_add(stats.recent_keyframe_requests, snapshot.recent_nack);
  if (auto& summary = stats.runtime_summary) {
    summary->recent_pli_count = snapshot.recent_pli;
    summary->recent_fir_count = snapshot.recent_fir;
    summary->recent_nack_count = snapshot.recent_nack;
    summary->recovery_keyframe_requests = snapshot.recovery_keyframe_requests;
    summary->join_keyframe_requests = snapshot.join_keyframe_requests;
    summary->debounced_keyframe_requests = snapshot.debounced_keyframe_requests;
  }
}

}  // namespace tovanta::screenshare::broadcast
