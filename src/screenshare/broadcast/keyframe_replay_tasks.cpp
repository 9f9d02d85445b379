/*
 * Sends the cached keyframe again from two coroutines. Both sleep holding only a weak pointer, so
 * they do not keep the session alive, and after waking they take a strong one and the session lock
 * for the readiness check and the replay. The keepalive serves all send-ready peers once live
 * frames have stopped; the other polls for a single peer and ends after one replay.
 */
#include "screenshare/broadcast/keyframe_replay_tasks.h"

#include <chrono>
#include <vector>

#include "core/log.h"
#include "screenshare/broadcast/frame_fanout.h"

namespace tovanta::screenshare::broadcast {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKeyframeReplayTasksTarget = "Tovanta::screenshare::broadcast::peer_manager";
constexpr platform::Nanos kKeepaliveTick = 250ms;
constexpr std::uint64_t kIdleAfterMs = 1000;
constexpr std::uint64_t kMinReplayGapMs = 500;
constexpr std::uint64_t kProlongedIdleMs = 60'000;
constexpr platform::Nanos kSendReadyPoll = 150ms;
constexpr std::uint64_t kSendReadyWaitMs = 8000;

std::uint64_t elapsed_ms(std::uint64_t since, std::uint64_t now) { return now >= since ? now - since : 0; }

bool peer_send_ready(const BroadcastPeer& peer) { return evaluate_send_readiness(peer).send_ready; }

// One keepalive tick, with the session lock held.
void keepalive_tick(BroadcastSessionState& state) {
  const auto now = state.now_ms();
  if (!state.last_live_frame_at_ms || elapsed_ms(*state.last_live_frame_at_ms, now) < kIdleAfterMs) return;
  // Spaces the writes themselves: with the last live frame 1,200 ms old but a sample stamped 300
  // ms ago, this tick is skipped and the next one, at about 550 ms, may replay.
  if (state.last_sample_at_ms && elapsed_ms(*state.last_sample_at_ms, now) < kMinReplayGapMs) return;
  if (!state.cached_keyframe) return;

  std::vector<std::string> targets;
  for (const auto& [peer_id, peer] : state.peers)
    if (peer_send_ready(peer)) targets.push_back(peer_id);
  if (targets.empty()) return;

  const auto live_gap = elapsed_ms(*state.last_live_frame_at_ms, now);
  // The start is logged only while no idle start time is set, so the ticks that follow in the same
  // idle spell stay silent.
  if (!state.idle_keepalive_since_ms) {
    state.idle_keepalive_since_ms = now;
    log::info(kKeyframeReplayTasksTarget,
              "[NativeBroadcast] IDLE_KEYFRAME_KEEPALIVE_START session={} sinceLastLiveMs={} targetPeers={}",
              state.session_id, live_gap, targets.size());
  }
  saturating_add(state.keepalive_replays);
  // A paused share is idle on purpose.
  if (!state.freeze.holding() && live_gap >= kProlongedIdleMs &&
      (!state.last_prolonged_idle_warning_at_ms ||
       elapsed_ms(*state.last_prolonged_idle_warning_at_ms, now) >= kProlongedIdleMs)) {
    // Remembering the time limits the warning to one per 60 s, although ticks come every 250 ms.
    state.last_prolonged_idle_warning_at_ms = now;
    log::warn(kKeyframeReplayTasksTarget,
              "[NativeBroadcast] IDLE_KEEPALIVE_ONLY_PROLONGED session={} liveGapMs={} keepaliveReplays={} "
              "targetPeers={}",
              state.session_id, live_gap, state.keepalive_replays, targets.size());
  }
  replay_cached_keyframe(state, targets, "idle_keepalive");
}

}  // namespace

async::Task<> run_idle_keyframe_keepalive(std::weak_ptr<LockedSessionState> weak) {
  // A plain pointer that keeps nothing alive: the runtime has to outlive this coroutine, which
  // uses it between ticks without holding the session.
  async::Runtime* runtime = nullptr;
  if (auto shared = weak.lock()) runtime = shared->value.runtime;
  if (!runtime) co_return;
  auto deadline = runtime->clock().now();  // the first tick comes at once
  for (;;) {
    co_await runtime->sleep_until(deadline);
    {
      // Declared before the lock, so the lock is released first and the state it belongs to goes
      // last. The block ends both before the next sleep.
      auto shared = weak.lock();
      if (!shared) co_return;
      auto lock_task = lock_session_state(*shared);
      auto lock = co_await std::move(lock_task);
      keepalive_tick(*lock);
    }
    // A late tick moves the schedule instead of firing the missed ticks in a burst.
    deadline = std::max(deadline, runtime->clock().now()) + kKeepaliveTick;
  }
}

async::Task<> run_connected_keyframe_replay(std::weak_ptr<LockedSessionState> weak, std::string peer_id,
                                            std::optional<std::string> native_peer_instance_id) {
  async::Runtime* runtime = nullptr;
  if (auto shared = weak.lock()) runtime = shared->value.runtime;
  if (!runtime) co_return;
  const auto start = unix_time_ms(runtime->clock());
  for (;;) {
    co_await runtime->sleep_for(kSendReadyPoll);
    // Checked after the sleep, so the first look at the peer comes after 150 ms and the last at
    // about 7,950 ms; the next wake-up, at 8,100 ms, gives up.
    if (elapsed_ms(start, unix_time_ms(runtime->clock())) > kSendReadyWaitMs) co_return;
    auto shared = weak.lock();
    if (!shared) co_return;
    auto lock_task = lock_session_state(*shared);
    auto lock = co_await std::move(lock_task);
    auto& state = *lock;
    const auto found = state.peers.find(peer_id);
    // A peer that left and came back may have the same id but another instance id; this task must
    // not serve it.
    if (found == state.peers.end() || found->second.native_peer_instance_id != native_peer_instance_id) co_return;
    if (peer_send_ready(found->second)) {
      // The replay reports no result, so the task ends here whatever came of it.
      replay_cached_keyframe(state, {peer_id}, "connected_send_ready");
      co_return;
    }
  }
}

}  // namespace tovanta::screenshare::broadcast
