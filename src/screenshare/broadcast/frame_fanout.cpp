/*
 * Turns one encoded video frame into a write to the peers that can take it, and records the
 * outcome per peer. Under the session lock a frame passes the pause, is given a rising timestamp
 * and becomes a SampleWritePlan, which carries what the write needs so that a live push can write
 * after that lock is released. The result then goes back into the session state under the lock,
 * either as a latched sample or as a failure. Locks are taken in the order session, sample write
 * turn, write gate. Replaying the cached keyframe uses the same plan, write and record steps, but
 * narrows the targets to the requested peers.
 */
#include "screenshare/broadcast/frame_fanout.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "screenshare/broadcast/local_ice.h"
#include "screenshare/broadcast/peer_manager.h"

namespace tovanta::screenshare::broadcast {

namespace {

constexpr const char* kFrameFanoutTarget = "Tovanta::screenshare::broadcast::peer_manager";
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Smallest step between two samples, 90 ticks of the packet clock, so a timestamp moved by it
// lands on a new tick. It also bounds the duration from below and is the least step of a replay.
constexpr std::uint64_t kDeferralFloorUs = 1000;
// Duration used when there is no earlier sample to measure from, and also when the timestamp has
// saturated and cannot rise any further.
constexpr std::uint64_t kFirstDurationUs = 33'000;
constexpr std::uint64_t kMaxDurationUs = 600'000'000;
constexpr std::size_t kPreviewPayloadSize = 1188;
// Doubles as a marker: write_broadcast_sample puts it at the start of the error and
// push_broadcast_frame searches for it to tell a deferral from a real failure. Both must keep
// using this one constant.
constexpr const char* kDeferralText = "Native broadcast sample write deferred: SCTP/DataChannel not opened yet";

// The process-wide record of frames that found no target.
struct UplinkWriteGate {
  std::string session_id;
  // Start of the current blocked stretch. It stays fixed while last_log_at moves with each
  // summary, so the logged duration covers the whole stretch.
  platform::MonoTime blocked_since;
  platform::MonoTime last_log_at;
  // Starts again at zero after each summary, while total_blocked_frames runs on until the gate
  // opens or the record is replaced.
  std::uint64_t suppressed_since_last_log = 0;
  std::uint64_t total_blocked_frames = 0;
};

// Guards write_gate. The record is shared by all sessions of the process, so a session lock would
// not be enough to protect it.
std::mutex gate_mutex;
std::optional<UplinkWriteGate> write_gate;

// Converts microseconds to ticks of a 90 kHz clock, so 33000 us gives 2970. The product is capped
// before it can overflow, and the cast keeps the low 32 bits, so the result wraps as RTP
// timestamps do.
std::uint32_t packet_timestamp_of(std::uint64_t us) {
  const std::uint64_t scaled = us > kMaxU64 / 90 ? kMaxU64 : us * 90;
  return static_cast<std::uint32_t>(scaled / 1000);
}

// Compares against the room left above a, because testing a + b itself would come after the
// overflow.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

std::string optional_ms(const std::optional<std::uint64_t>& value) { return text::debug_form(value); }

// A start later than now yields 0 instead of a huge unsigned number.
std::uint64_t ms_between(platform::MonoTime since, platform::MonoTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Must begin with "gate=": the callers put this text in parentheses after the error, and
// summarize_send_block_reason cuts at " (gate=" to remove it again.
std::string write_context(const SampleWritePlan& plan) {
  return fmt::format("gate={} connected_peers={} bootstrap_peers={} target_peers={} frame_type={} peer_states={}",
                     plan.gate, plan.connected_peers, plan.bootstrap_peers, text::debug_form(plan.targets),
                     plan.frame_type, text::debug_form(plan.peer_states));
}

// Logs the first frame without a target in full, then one summary at most every 30 seconds, and
// one line when frames find targets again. At 30 frames a second the first summary comes with
// frame 901 and reports 901 blocked in total, 900 of them suppressed.
void pass_write_gate(const SampleWritePlan& plan) {
  std::lock_guard lock(gate_mutex);
  const auto now = plan.clock->now();
  if (plan.targets.empty()) {
    if (write_gate && write_gate->session_id == plan.session_id) {
      saturating_add(write_gate->total_blocked_frames);
      saturating_add(write_gate->suppressed_since_last_log);
      if (now - write_gate->last_log_at >= std::chrono::seconds(30)) {
        log::info(kFrameFanoutTarget,
                  "[NativeBroadcast] ANDROID_REALTIME_UPLINK_WRITE_GATE_BLOCKED_SUMMARY session={} blockedForMs={} "
                  "totalBlockedFrames={} suppressedSinceLastLog={} frameType={} remoteDescriptionPeers={} "
                  "connectedPeers={} bootstrapPeers={} blockedPeers={} peerStates={}",
                  plan.session_id, ms_between(write_gate->blocked_since, now), write_gate->total_blocked_frames,
                  write_gate->suppressed_since_last_log, plan.frame_type, plan.remote_description_peers,
                  plan.connected_peers, plan.bootstrap_peers, text::debug_form(plan.blocked),
                  text::debug_form(plan.peer_states));
        write_gate->last_log_at = now;
        write_gate->suppressed_since_last_log = 0;
      }
    } else {
      // The opening frame counts in the total but not as suppressed, since it is logged right
      // here. A blocked frame from another session also lands here and replaces the record, which
      // holds one session at a time.
      write_gate = UplinkWriteGate{plan.session_id, now, now, 0, 1};
      log::info(kFrameFanoutTarget,
                "[NativeBroadcast] ANDROID_REALTIME_UPLINK_WRITE_GATE_BLOCKED session={} frameType={} "
                "sourceTimestampUs={} packetTimestamp={} packetTimestampDelta={} remoteDescriptionPeers={} "
                "connectedPeers={} bootstrapPeers={} blockedPeers={} peerStates={}",
                plan.session_id, plan.frame_type, plan.timestamp_us, plan.packet_timestamp,
                text::debug_form(plan.packet_timestamp_delta), plan.remote_description_peers, plan.connected_peers,
                plan.bootstrap_peers, text::debug_form(plan.blocked), text::debug_form(plan.peer_states));
    }
    return;
  }
  if (write_gate) {
    log::info(kFrameFanoutTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_WRITE_GATE_UNBLOCKED session={} blockedForMs={} "
              "totalBlockedFrames={}",
              write_gate->session_id, ms_between(write_gate->blocked_since, now), write_gate->total_blocked_frames);
    write_gate.reset();
  }
}

void log_freeze_phase(const BroadcastSessionState& state, std::uint64_t held_frames) {
  log::info(kFrameFanoutTarget, "[NativeBroadcast] SHARE_FREEZE session={} phase={} heldFrames={}", state.session_id,
            freeze_phase_text(state.freeze.phase()), held_frames);
}

// Lets the pause decide about a pushed frame. A frame held back leaves the live-frame time alone, so that the idle
// keepalive repeats the held picture to the viewers.
FreezeAdmission admit_under_freeze(BroadcastSessionState& state, const BroadcastFrame& frame) {
  // admit can itself move the phase, so the phase is compared before and after, and only a real
  // transition is logged.
  const auto before = state.freeze.phase();
  const auto admission = state.freeze.admit(frame.is_keyframe());
  if (state.freeze.phase() != before) log_freeze_phase(state, state.freeze.held_frames());
  return admission;
}

}  // namespace

// Keeps targets and target_senders in step: entry i of one belongs to entry i of the other, so
// both are filtered in one pass. Wanted ids that are not targets are ignored, so this can only
// shrink the plan and never adds a peer that was found not ready.
void SampleWritePlan::restrict_targets(const std::vector<std::string>& wanted) {
  const std::set<std::string> keep(wanted.begin(), wanted.end());
  std::vector<std::string> kept;
  std::vector<std::shared_ptr<rtc::VideoSender>> kept_senders;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!keep.contains(targets[i])) continue;
    kept.push_back(targets[i]);
    kept_senders.push_back(target_senders[i]);
  }
  targets = std::move(kept);
  target_senders = std::move(kept_senders);
  connected_peers = targets.size();
}

// Grades a peer at two levels. Send-ready needs the remote description, a connected peer
// connection and ICE connected or completed; bootstrap-ready also accepts states on the way there.
// Each send-ready peer is therefore bootstrap-ready too, and a block reason is present exactly
// when the peer is not send-ready.
PeerSendReadiness evaluate_send_readiness(const BroadcastPeer& peer) {
  using Pc = rtc::PeerConnectionState;
  using Ice = rtc::IceConnectionState;
  const auto pc = peer.peer_connection->connection_state();
  const auto ice = peer.peer_connection->ice_connection_state();
  const auto pc_text = standard_state_name(pc);
  const auto ice_text = standard_state_name(ice);
  PeerSendReadiness out;
  out.peer_id = peer.peer_id;
  out.remote_description_set = peer.remote_description_set;
  out.send_ready =
      peer.remote_description_set && pc == Pc::connected && (ice == Ice::connected || ice == Ice::completed);
  out.bootstrap_ready = peer.remote_description_set &&
                        (pc == Pc::new_ || pc == Pc::connecting || pc == Pc::connected) &&
                        (ice == Ice::new_ || ice == Ice::checking || ice == Ice::connected || ice == Ice::completed);
  if (!peer.remote_description_set) {
    out.block_reason = "remote_description_not_set";
  } else if (!out.send_ready) {
    // The prefix separates a transport still coming up from one that has left the path. Connecting
    // with ICE checking is awaiting, while connected with ICE disconnected is not send-ready.
    out.block_reason = fmt::format("{}(pc={},ice={})",
                                   out.bootstrap_ready ? "awaiting_transport_send_ready" : "transport_not_send_ready",
                                   pc_text, ice_text);
  }
  std::optional<std::string> last_reason;
  // The stored reason is shortened because state_text goes into write_context and from there into
  // the next error. Without the cut each failure would carry the text of the earlier ones and
  // grow.
  if (peer.last_send_block_reason) last_reason = summarize_send_block_reason(*peer.last_send_block_reason);
  out.state_text = fmt::format(
      "peer={} remoteDescriptionSet={} pcState={} iceState={} firstFrameAtMs={} framesAttempted={} "
      "framesDroppedBeforeSendReady={} lastSendBlockReason={}",
      peer.peer_id, peer.remote_description_set, pc_text, ice_text, optional_ms(peer.first_frame_at_ms),
      peer.frames_attempted_to_write, peer.frames_dropped_before_send_ready, text::debug_form(last_reason));
  return out;
}

// Reduces an error to its cause: drops the appended plan context, keeps the first line, trims
// white space and limits the length. Text with nothing but white space gives an empty string.
std::string summarize_send_block_reason(const std::string& text) {
  std::string head = text.substr(0, text.find(" (gate="));
  head = head.substr(0, head.find('\n'));
  const auto first = head.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  head = head.substr(first, head.find_last_not_of(" \t\r\n\f\v") - first + 1);
  // Cut at a character boundary: a UTF-8 continuation byte never starts a character.
  std::size_t chars = 0;
  // Counts characters, not bytes. The 161st character triggers the cut at its first byte, so 160
  // characters stay whole and a text of exactly 160 is returned unchanged.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if ((static_cast<unsigned char>(head[i]) & 0xC0) == 0x80) continue;
    if (chars++ == 160) return head.substr(0, i) + "...(truncated)";
  }
  return head;
}

// Changes the session as well as describing the write: it advances the sample clock and the
// per-peer counters even when no target is found or the write later fails. Call it once per
// sample, with the session lock held.
SampleWritePlan build_sample_write_plan(BroadcastSessionState& state, const BroadcastFrame& frame) {
  const auto now = state.now_ms();
  SampleWritePlan plan;
  plan.session_id = state.session_id;
  plan.frame_type = frame.frame_type;
  plan.data_len = frame.data.size();
  plan.previous_timestamp_us = state.last_sample_timestamp_us;
  std::uint64_t ts = frame.timestamp_us;
  std::uint64_t duration = kFirstDurationUs;
  if (const auto prev = state.last_sample_timestamp_us) {
    // Equal, older and same-tick timestamps would stall or rewind the RTP clock.
    if (ts <= *prev || packet_timestamp_of(ts) == packet_timestamp_of(*prev))
      ts = add_saturating(*prev, kDeferralFloorUs);
    // The comparison fails only when the addition above saturated; the default duration then stays
    // and the unsigned subtraction is not reached with a negative result.
    if (ts > *prev) duration = std::clamp<std::uint64_t>(ts - *prev, kDeferralFloorUs, kMaxDurationUs);
    plan.previous_packet_timestamp = packet_timestamp_of(*prev);
    plan.packet_timestamp_delta = packet_timestamp_of(ts) - *plan.previous_packet_timestamp;
  }
  plan.timestamp_us = ts;
  plan.duration_us = duration;
  plan.packet_timestamp = packet_timestamp_of(ts);

  if (state.engine) {
    // The preview serves the logs only. If it fails the frame is still planned and sent, and only
    // the first eight sizes are kept to bound the log line.
    auto sizes = state.engine->h264_payload_sizes(frame.data, kPreviewPayloadSize);
    if (sizes) {
      plan.preview_count = sizes->size();
      for (std::size_t i = 0; i < sizes->size() && i < 8; ++i) plan.preview_sizes.push_back((*sizes)[i]);
    } else {
      log::warn(kFrameFanoutTarget,
                "[NativeBroadcast] H264_PACKETIZATION_PREVIEW_FAILED session={} frameType={} timestampUs={} "
                "dataLen={} error={}",
                state.session_id, frame.frame_type, ts, plan.data_len,
                fmt::format("H264 packetization preview failed: {}", sizes.error()));
    }
  }
  // Checked after the correction above, which normally adds 90 ticks, so this fires only when the
  // timestamp arithmetic has reached its upper limit.
  if (plan.previous_timestamp_us && (ts <= *plan.previous_timestamp_us || plan.packet_timestamp_delta == 0u)) {
    log::warn(kFrameFanoutTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_TIMESTAMP_ANOMALY session={} frameType={} "
              "previousTimestampUs={} currentTimestampUs={} previousPacketTimestamp={} packetTimestamp={} "
              "packetTimestampDelta={} dataLen={}",
              state.session_id, frame.frame_type, *plan.previous_timestamp_us, ts,
              text::debug_form(plan.previous_packet_timestamp), plan.packet_timestamp,
              text::debug_form(plan.packet_timestamp_delta), plan.data_len);
  }
  // Stored while planning rather than after the write, so that a second producer planning during
  // this write already builds on the new timestamp.
  state.last_sample_timestamp_us = ts;
  state.last_sample_at_ms = now;

  bool awaits_anchor = false;
  for (auto& [peer_id, peer] : state.peers) {
    const auto readiness = evaluate_send_readiness(peer);
    plan.peer_states.push_back(readiness.state_text);
    if (readiness.remote_description_set) ++plan.remote_description_peers;
    if (readiness.bootstrap_ready) ++plan.bootstrap_peers;
    if (readiness.send_ready) {
      // A peer's decoder starts from a keyframe; until it had one it gets nothing else.
      if (peer.first_frame_at_ms || frame.is_keyframe()) {
        plan.targets.push_back(peer_id);
        plan.target_senders.push_back(peer.rtp_sender);
      } else {
        plan.blocked.push_back(
            fmt::format("peer={} reason=awaiting_keyframe_anchor(frameType={})", peer_id, frame.frame_type));
        awaits_anchor = true;
      }
      saturating_add(peer.frames_attempted_to_write);
      peer.last_send_block_reason.reset();
    } else if (readiness.block_reason) {
      saturating_add(peer.frames_dropped_before_send_ready);
      peer.last_send_block_reason = readiness.block_reason;
      plan.blocked.push_back(fmt::format("peer={} reason={}", peer_id, *readiness.block_reason));
    }
  }
  // Only raised here, never lowered: a plan in which no peer waits must not cancel an earlier
  // request.
  if (awaits_anchor) state.keyframe_join_pending = true;
  // Counts the targets of this frame, so a send-ready peer still waiting for its keyframe is not
  // included.
  plan.connected_peers = plan.targets.size();
  plan.sample = rtc::VideoSample{frame.data, duration};
  plan.planned_at_ms = now;
  plan.track = state.video_track;
  plan.clock = &state.runtime->clock();
  return plan;
}

// Works from the plan alone, so the caller need not hold the session lock, but it must hold the
// sample write turn. A plan without targets counts as success, and the caller then runs its normal
// success path.
Status write_broadcast_sample(const SampleWritePlan& plan) {
  if (plan.data_len > 0 && plan.preview_count == 0) {
    log::warn(kFrameFanoutTarget,
              "[NativeBroadcast] H264_PACKETIZATION_PREVIEW_EMPTY session={} frameType={} dataLen={} "
              "sourceTimestampUs={} targetPeers={}",
              plan.session_id, plan.frame_type, plan.data_len, plan.timestamp_us, text::debug_form(plan.targets));
  }
  // A delta above 18000 ticks means more than 200 ms since the previous sample at 90 kHz. Other
  // delta frames are not logged, which keeps the log readable at full frame rate.
  const bool gap = plan.previous_packet_timestamp && plan.packet_timestamp_delta &&
                   (*plan.packet_timestamp_delta < 1 || *plan.packet_timestamp_delta > 18000);
  if (plan.is_keyframe() || gap) {
    log::info(kFrameFanoutTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_SAMPLE_WRITE session={} frameType={} dataLen={} "
              "packetizationPreviewCount={} packetizationPreviewSizes={} sourceTimestampUs={} "
              "previousSourceTimestampUs={} durationUs={} packetTimestamp={} previousPacketTimestamp={} "
              "packetTimestampDelta={} targetPeers={} peerStates={}",
              plan.session_id, plan.frame_type, plan.data_len, plan.preview_count, text::debug_form(plan.preview_sizes),
              plan.timestamp_us, text::debug_form(plan.previous_timestamp_us), plan.duration_us, plan.packet_timestamp,
              text::debug_form(plan.previous_packet_timestamp), text::debug_form(plan.packet_timestamp_delta),
              text::debug_form(plan.targets), text::debug_form(plan.peer_states));
  }
  // Has to run before the return for empty targets, since those are the frames the gate counts.
  pass_write_gate(plan);
  if (plan.targets.empty()) return {};
  auto written = plan.track->write_sample(plan.sample, plan.target_senders);
  if (written) return {};
  // The engine's error is recognised by its text. The deferral wording replaces it, so
  // push_broadcast_frame can treat a transport that is still opening as a dropped frame and not as
  // an error.
  if (written.error().find("DataChannel is not opened") != std::string::npos)
    return fail(fmt::format("{} ({})", kDeferralText, write_context(plan)));
  return fail(fmt::format("Failed to write native broadcast sample: {} ({})", written.error(), write_context(plan)));
}

// Runs under the session lock after a successful write. It resets the failure count of each
// target, so write_failures measures failures in a row, and it unlocks delta frames for peers that
// just got their first keyframe.
void latch_written_sample(BroadcastSessionState& state, const SampleWritePlan& plan) {
  const auto now = state.now_ms();
  auto& health = state.peer_health;
  struct Queued {
    PeerStateEmitter emitter;
    std::string peer_id;
    std::string pc_state;
    std::optional<std::string> instance_id;
  };
  std::vector<Queued> events;
  for (const auto& peer_id : plan.targets) {
    health.connected[peer_id] = true;
    // Takes back the one that push_broadcast_frame added for this frame. A connected peer that is
    // not a target keeps its entry, so its backlog climbs towards the cap.
    if (auto& backlog = health.backlog[peer_id]; backlog > 0) --backlog;
    health.last_write_at_ms[peer_id] = now;
    health.write_failures[peer_id] = 0;
    auto found = state.peers.find(peer_id);
    // A live push releases the session lock during the write, so a planned peer may have left by
    // now.
    if (found == state.peers.end()) continue;
    auto& peer = found->second;
    peer.last_send_block_reason.reset();
    if (peer.first_frame_at_ms || !plan.is_keyframe()) continue;
    peer.first_frame_at_ms = now;
    peer.last_remote_signal_at_ms = now;
    if (peer.first_frame_cell) peer.first_frame_cell->with([now](auto& cell) { cell = now; });
    const auto pc_state = standard_state_name(peer.peer_connection->connection_state());
    log::info(kFrameFanoutTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_FIRST_FRAME_LATCHED session={} peer={} gate={} frameType={} "
              "state={} iceState={} firstFrameAtMs={}",
              state.session_id, peer_id, plan.gate, plan.frame_type, pc_state,
              standard_state_name(peer.peer_connection->ice_connection_state()), now);
    events.push_back({peer.peer_state_emitter, peer_id, pc_state, peer.native_peer_instance_id});
  }
  // Emitters run only after the loop has updated all targets, and they work on copied values, so
  // they do not depend on references into the peer map.
  for (const auto& event : events)
    if (event.emitter) event.emitter(state.session_id, event.peer_id, event.pc_state, now, event.instance_id);
  state.stats.weak_peer_count = health.count_weak_peers(now);
  state.peer_diagnostics_dirty = true;
  update_quality_preset(state);
}

// Leaves first_frame_at_ms alone, so a peer whose first keyframe failed is still held to
// keyframes. The shortened error is stored because it reappears in later state texts.
void record_sample_write_failure(BroadcastSessionState& state, const SampleWritePlan& plan, const std::string& error) {
  const auto now = state.now_ms();
  const auto reason = summarize_send_block_reason(error);
  for (const auto& peer_id : plan.targets) {
    state.peer_health.set_connected(peer_id, true);
    saturating_add(state.peer_health.write_failures[peer_id]);
    if (auto found = state.peers.find(peer_id); found != state.peers.end())
      found->second.last_send_block_reason = reason;
  }
  state.stats.weak_peer_count = state.peer_health.count_weak_peers(now);
}

void sync_peer_health_flags(BroadcastSessionState& state) {
  for (const auto& [peer_id, peer] : state.peers) {
    // Refreshes existing entries only; a peer without a health entry does not get one here.
    if (!state.peer_health.connected.contains(peer_id)) continue;
    state.peer_health.set_connected(peer_id, peer.remote_description_set && peer.peer_connection->connection_state() ==
                                                                                rtc::PeerConnectionState::connected);
  }
}

async::Task<bool> set_broadcast_frozen(const BroadcastSessionHandle& session, bool frozen) {
  auto shared = session.state();
  auto lock_task = lock_session_state(*shared);
  auto lock = co_await std::move(lock_task);
  auto& state = *lock;
  // Read before the transition, so the log shows the count as it stood whatever the transition
  // does to it.
  const auto held = state.freeze.held_frames();
  const bool changed = frozen ? state.freeze.freeze() : state.freeze.unfreeze();
  if (changed) log_freeze_phase(state, held);
  co_return changed;
}

// Plans under the session lock, writes without it, then locks again to record the result. A true
// result tells the caller that a keyframe is wanted; an error is returned only for write failures
// other than a deferral.
async::Task<Result<bool>> push_broadcast_frame(const BroadcastSessionHandle& session, BroadcastFrame frame) {
  auto shared = session.state();
  // Declared outside the block so that the write turn outlives the session lock taken inside it.
  std::unique_lock<std::mutex> write_turn;
  SampleWritePlan plan;
  FreezeAdmission admission;
  {
    auto lock_task = lock_session_state(*shared);
    auto lock = co_await std::move(lock_task);
    auto& state = *lock;
    // Comes first because the backlog loop below reads these connected flags.
    sync_peer_health_flags(state);
    saturating_add(state.stats.frames_pushed);
    saturating_add(state.stats.bytes_pushed, frame.data.size());
    state.stats.last_frame_timestamp = frame.timestamp_us;
    admission = admit_under_freeze(state, frame);
    // Held frames are already in the push statistics, but they return before the keyframe cache,
    // the backlog and the sample clock are touched.
    if (!admission.send) co_return admission.want_keyframe;
    const auto now = state.now_ms();
    if (frame.is_keyframe())
      state.cached_keyframe = CachedKeyframe{frame.data, static_cast<std::int64_t>(frame.timestamp_us), now};
    for (auto& [peer_id, connected] : state.peer_health.connected) {
      if (!connected) continue;
      auto& backlog = state.peer_health.backlog[peer_id];
      // Only does the accounting; the frame is planned either way. A keyframe is admitted even at
      // the limit, but the cap holds the value at 3, so 3 stays 3. A delta frame at the limit is
      // counted as dropped instead.
      if (backlog < state.peer_health.backlog_limit || frame.is_keyframe())
        backlog = std::min<std::uint64_t>(backlog + 1, 3);
      else
        saturating_add(state.dropped_delta_frames);
    }
    state.stats.dropped_delta_frames = state.dropped_delta_frames;
    const auto now2 = state.now_ms();
    // An empty frame counts in the statistics and backlog but leaves the sample clock and the
    // live-frame time as they were, so it does not end an idle stretch.
    if (frame.data.empty()) {
      state.stats.weak_peer_count = state.peer_health.count_weak_peers(now2);
      co_return false;
    }
    if (state.idle_keepalive_since_ms) {
      const auto since = *state.idle_keepalive_since_ms;
      log::info(kFrameFanoutTarget,
                "[NativeBroadcast] IDLE_KEYFRAME_KEEPALIVE_END session={} idleMs={} keepaliveReplays={}",
                state.session_id, now2 >= since ? now2 - since : 0, state.keepalive_replays);
      state.keepalive_replays = 0;
      state.last_prolonged_idle_warning_at_ms.reset();
    }
    state.idle_keepalive_since_ms.reset();
    state.last_live_frame_at_ms = now2;
    plan = build_sample_write_plan(state, frame);
    // Take the write turn before letting go of the session lock: writes then follow the planning order even when
    // two producers push at once.
    write_turn = std::unique_lock(*state.sample_write_mutex);
  }
  auto written = write_broadcast_sample(plan);
  // Released before asking for the session lock again. A producer holding the session lock may be
  // waiting for this turn, and keeping it here would leave both waiting. No co_await may stand
  // between taking and releasing it either, since a std::mutex must be unlocked by the thread that
  // locked it.
  write_turn.unlock();

  auto lock_task = lock_session_state(*shared);
  auto lock = co_await std::move(lock_task);
  auto& state = *lock;
  if (written) {
    latch_written_sample(state, plan);
    const bool forced = decide_forced_keyframe(state);
    co_return forced || admission.want_keyframe;
  }
  // A deferral is recorded against the peers as a failed write and a dropped frame, yet the caller
  // gets a normal result, so a transport still opening does not end the push with an error.
  if (written.error().find(kDeferralText) != std::string::npos) {
    log::warn(kFrameFanoutTarget, "[NativeBroadcast] {} session={}", written.error(), state.session_id);
    const auto now3 = state.now_ms();
    for (const auto& peer_id : plan.targets) {
      state.peer_health.set_connected(peer_id, true);
      saturating_add(state.peer_health.write_failures[peer_id]);
      if (auto found = state.peers.find(peer_id); found != state.peers.end()) {
        saturating_add(found->second.frames_dropped_before_send_ready);
        found->second.last_send_block_reason = "srtp_not_ready_datachannel_not_open";
      }
    }
    state.stats.weak_peer_count = state.peer_health.count_weak_peers(now3);
    state.peer_diagnostics_dirty = true;
    refresh_peer_counters(state);
    co_return decide_forced_keyframe(state);
  }
  record_sample_write_failure(state, plan, written.error());
  co_return fail(fmt::format("Failed to fan out native broadcast sample: {}", written.error()));
}

// Sends the stored keyframe again to the named peers under a new timestamp. The caller must hold
// the session lock throughout, because session state is read and changed on both sides of the
// write.
void replay_cached_keyframe(BroadcastSessionState& state, const std::vector<std::string>& targets,
                            const std::string& reason) {
  const auto now = state.now_ms();
  if (!state.cached_keyframe) {
    log::info(kFrameFanoutTarget,
              "[NativeBroadcast] No cached keyframe available yet for replay session={} reason={} targetPeers={}",
              state.session_id, reason, text::debug_form(targets));
    return;
  }
  const auto& cached = *state.cached_keyframe;
  const auto cache_age_ms = now >= cached.cached_at_ms ? now - cached.cached_at_ms : 0;
  // A negative cached timestamp becomes 0 before the cast, which would otherwise turn it into a
  // huge value.
  BroadcastFrame copy{cached.data, "key", static_cast<std::uint64_t>(std::max<std::int64_t>(0, cached.timestamp_us))};
  std::uint64_t step = 0;
  if (state.last_sample_timestamp_us) {
    step = kDeferralFloorUs;
    // Moves the clock on by the time really elapsed: with the last sample at 5000000 us and 500 ms
    // ago, the replay gets 5500000 us. The cap on the milliseconds keeps the multiplication by
    // 1000 from overflowing. A later live frame with an older timestamp is pushed forward by
    // build_sample_write_plan.
    if (state.last_sample_at_ms && now > *state.last_sample_at_ms)
      step = std::max(step, std::min(now - *state.last_sample_at_ms, kMaxU64 / 1000) * 1000);
    copy.timestamp_us = add_saturating(*state.last_sample_timestamp_us, step);
  }
  stamp_keyframe_replay(state);

  auto plan = build_sample_write_plan(state, copy);
  // Only the requested peers: the others are mid-stream and must not get an old keyframe.
  plan.restrict_targets(targets);
  // Returns without calling write_broadcast_sample, so a skipped replay is not counted by the
  // write gate. The sample clock has already moved on in the planning step.
  if (plan.targets.empty()) {
    const std::set<std::string> requested(targets.begin(), targets.end());
    std::string listed = "{";
    for (const auto& peer_id : requested) listed += (listed.size() > 1 ? ", " : "") + text::debug_form(peer_id);
    log::info(kFrameFanoutTarget,
              "[NativeBroadcast] Cached keyframe replay skipped: target peers not send-ready session={} reason={} "
              "requestedTargets={} peerStates={}",
              state.session_id, reason, listed + "}", text::debug_form(plan.peer_states));
    return;
  }
  Status written;
  {
    // Waits for a live write in progress while the session is held. That write gives up its turn
    // before it asks for the session, so the wait ends.
    std::lock_guard write_turn(*state.sample_write_mutex);
    written = write_broadcast_sample(plan);
  }
  if (written) {
    latch_written_sample(state, plan);
    log::info(kFrameFanoutTarget,
              "[NativeBroadcast] Replayed cached keyframe session={} reason={} restampStepUs={} cacheAgeMs={} "
              "targetPeers={}",
              state.session_id, reason, step, cache_age_ms, text::debug_form(plan.targets));
  } else {
    record_sample_write_failure(state, plan, written.error());
    log::warn(kFrameFanoutTarget,
              "[NativeBroadcast] Failed to replay cached keyframe session={} reason={} targetPeers={}: {}",
              state.session_id, reason, text::debug_form(plan.targets), written.error());
  }
}

}  // namespace tovanta::screenshare::broadcast
