#pragma once
// The frame path of a broadcast session: one encoded access unit is planned under the session lock (timestamps,
// per-peer send readiness, targets), written once to the session's track for the chosen peers, and booked back
// into the peers' health. The same plan, write and bookkeeping serve the cached-keyframe replays.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/result.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

class BroadcastSessionHandle;

struct BroadcastFrame {
  std::vector<std::uint8_t> data;  // H.264 Annex B
  std::string frame_type;          // "key" marks a keyframe; anything else is a delta frame
  std::uint64_t timestamp_us = 0;

  bool is_keyframe() const { return frame_type == "key"; }
};

struct PeerSendReadiness {
  std::string peer_id;
  std::string state_text;
  std::optional<std::string> block_reason;
  bool remote_description_set = false;
  bool send_ready = false;
  bool bootstrap_ready = false;
};

struct SampleWritePlan {
  std::optional<std::uint64_t> previous_timestamp_us;
  std::uint64_t timestamp_us = 0;
  std::uint64_t duration_us = 0;
  std::uint32_t packet_timestamp = 0;
  std::optional<std::uint32_t> previous_packet_timestamp;
  std::optional<std::uint32_t> packet_timestamp_delta;
  std::string session_id;
  std::string frame_type;
  std::uint64_t data_len = 0;
  std::uint64_t preview_count = 0;
  std::vector<std::uint64_t> preview_sizes;
  std::vector<std::string> targets;
  std::vector<std::shared_ptr<rtc::VideoSender>> target_senders;  // the targets' senders, in the same order
  std::vector<std::string> peer_states;
  std::vector<std::string> blocked;
  std::uint64_t remote_description_peers = 0;
  std::uint64_t connected_peers = 0;
  std::uint64_t bootstrap_peers = 0;
  std::string gate = "connected";
  rtc::VideoSample sample;
  std::uint64_t planned_at_ms = 0;
  std::shared_ptr<rtc::VideoSource> track;
  const platform::Clock* clock = nullptr;  // the monotonic time of the write gate

  bool is_keyframe() const { return frame_type == "key"; }
  // Keeps only the targets in `wanted`.
  void restrict_targets(const std::vector<std::string>& wanted);
};

// Pushes one frame; the answer says whether the encoder should produce a keyframe next.
async::Task<Result<bool>> push_broadcast_frame(const BroadcastSessionHandle& session, BroadcastFrame frame);

// Holds the session's viewers on the current picture, or lets live frames reach them again. Answers whether the
// phase changed. Runs on the runtime's workers.
async::Task<bool> set_broadcast_frozen(const BroadcastSessionHandle& session, bool frozen);

PeerSendReadiness evaluate_send_readiness(const BroadcastPeer& peer);
std::string summarize_send_block_reason(const std::string& text);
SampleWritePlan build_sample_write_plan(BroadcastSessionState& state, const BroadcastFrame& frame);
// Writes without the session lock (the write gate is taken alone). The caller holds the session's sample write mutex.
Status write_broadcast_sample(const SampleWritePlan& plan);
void latch_written_sample(BroadcastSessionState& state, const SampleWritePlan& plan);
void record_sample_write_failure(BroadcastSessionState& state, const SampleWritePlan& plan, const std::string& error);
void sync_peer_health_flags(BroadcastSessionState& state);

// With the session lock held: writes the cached keyframe, restamped onto the track's timeline, to those of
// `targets` that can take it now, and to no other peer.
void replay_cached_keyframe(BroadcastSessionState& state, const std::vector<std::string>& targets,
                            const std::string& reason);

}  // namespace tovanta::screenshare::broadcast
