#pragma once
// The live statistics record of a broadcast session, updated in place under the session lock.

#include <cstdint>
#include <optional>
#include <string>

namespace tovanta::screenshare::broadcast {

struct BroadcastRuntimeSummary {
  std::string effective_quality_preset = "auto";
  std::uint64_t admission_limit = 4;
  std::uint64_t admission_in_flight = 0;
  std::uint64_t admission_queue_depth = 0;
  std::uint64_t admission_timeouts = 0;
  std::uint64_t recent_pli_count = 0;
  std::uint64_t recent_fir_count = 0;
  std::uint64_t recent_nack_count = 0;
  std::uint64_t recovery_keyframe_requests = 0;
  std::uint64_t join_keyframe_requests = 0;
  std::uint64_t debounced_keyframe_requests = 0;
  std::optional<std::uint64_t> quality_auto_forced_low_until_ms;
  std::uint64_t transport_bytes_sent_sum_recent = 0;
  std::optional<double> rtt_ms_max_recent;
  std::optional<double> available_outgoing_bitrate_min_recent;
  std::uint64_t sampled_peer_count = 0;
};

struct BroadcastStats {
  std::string session_id;
  std::uint64_t peer_count = 0;
  std::uint64_t connecting_peer_count = 0;
  std::uint64_t connected_peer_count = 0;
  std::uint64_t disconnected_peer_count = 0;
  std::uint64_t failed_peer_count = 0;
  std::uint64_t weak_peer_count = 0;
  std::uint64_t frames_pushed = 0;
  std::uint64_t bytes_pushed = 0;
  std::optional<std::uint64_t> last_frame_timestamp;
  std::uint64_t dropped_delta_frames = 0;
  std::uint64_t keyframes_requested = 0;
  std::uint64_t recent_keyframe_requests = 0;
  std::optional<std::uint64_t> last_keyframe_request_at_ms;
  std::optional<std::uint64_t> last_join_keyframe_at_ms;
  std::optional<std::uint64_t> last_recovery_keyframe_at_ms;
  std::string quality_intent = "auto";
  std::string quality_preset = "auto";
  std::uint64_t encoder_instances = 1;
  std::uint64_t handshake_in_flight = 0;
  std::uint64_t handshake_queue_depth = 0;
  std::uint64_t handshake_queue_timeouts = 0;
  std::uint64_t transport_bytes_sent_sum = 0;
  std::optional<std::uint64_t> last_network_sample_at_ms;
  std::optional<double> selected_pair_rtt_ms_max;
  std::optional<double> selected_pair_available_outgoing_bitrate_min;
  std::uint64_t frames_dropped_before_send_ready = 0;
  std::uint64_t lock_wait_count = 0;
  std::uint64_t lock_wait_ms_sum = 0;
  std::uint64_t lock_wait_ms_max = 0;
  std::optional<BroadcastRuntimeSummary> runtime_summary = BroadcastRuntimeSummary{};
};

}  // namespace tovanta::screenshare::broadcast
