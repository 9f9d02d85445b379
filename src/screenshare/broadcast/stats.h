/*
 * Plain records without methods that together describe one session's health. BroadcastStats is the
 * root and holds the runtime summary, the last network round and the per-peer diagnostics by
 * value, so a copy of it is a complete snapshot that needs no lock to read. Optional fields keep
 * "no figure" apart from a real zero, while plain counters start at 0 and cannot show that
 * difference.
 */
#pragma once
// The live statistics record of a broadcast session, updated in place under the session lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovanta::screenshare::broadcast {

struct BroadcastRuntimeSummary {
  std::string effective_quality_preset = "auto";
  // Starts at the same 4 as handshake_limit in the session state. The two defaults are written
  // separately, so changing one does not change the other.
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
  // Unix milliseconds, like the session state's field of the same name; absent when no such period
  // is set.
  std::optional<std::uint64_t> quality_auto_forced_low_until_ms;
  std::uint64_t transport_bytes_sent_sum_recent = 0;
  // A maximum or minimum over no readings has no value, so both stay absent instead of showing 0,
  // which would read as a perfect round trip or a dead link.
  std::optional<double> rtt_ms_max_recent;
  std::optional<double> available_outgoing_bitrate_min_recent;
  std::uint64_t sampled_peer_count = 0;
};

// One peer of a sampler round. sendKbps is absent without a usable previous sample.
struct WorstPeerSample {
  std::string peer_id;
  // In kilobits, while the summary's total is in megabits: a peer at 2500 here stands for 2.5
  // there.
  std::optional<double> send_kbps;
  double loss_pct = 0;
  std::optional<double> rtt_ms;
  std::uint64_t nack_delta = 0;
  std::uint64_t pli_delta = 0;
};

// The result of one sampler round that kept at least one peer.
struct PeerNetworkSummary {
  std::uint64_t sampled_at_ms = 0;
  // Not the size of worst_peers, which is capped: a round that kept 10 peers has 10 here and no
  // more than 3 entries there.
  std::uint64_t peer_count = 0;
  double total_send_mbps = 0;
  double loss_pct_max = 0;
  double loss_pct_median = 0;
  // Absent when there is no round trip time to take a median of, even though the round kept peers.
  std::optional<double> rtt_ms_median;
  std::optional<double> rtt_ms_max;
  std::uint64_t nack_delta_sum = 0;
  std::uint64_t pli_delta_sum = 0;
  std::vector<WorstPeerSample> worst_peers;  // at most 3, worst first
};

struct SelectedCandidatePairStats {
  std::string state;
  bool nominated = false;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  // The three figures below can be missing although a pair exists, so test each one before use;
  // the counters above simply stay at 0.
  std::optional<double> current_round_trip_time_ms;
  std::optional<double> available_outgoing_bitrate;
  std::optional<double> available_incoming_bitrate;
};

struct CandidateReachabilitySummary {
  std::uint64_t local_candidates_gathered = 0;
  std::uint64_t local_candidates_forwarded = 0;
  std::uint64_t local_candidates_discarded = 0;
  // Keyed by candidate type. A type may have no key at all, so look it up with find and take a
  // missing key as 0; operator[] would add an entry to the record.
  std::map<std::string, std::uint64_t> local_candidate_type_counts;
  std::map<std::string, std::uint64_t> local_candidate_callback_type_counts;
  std::map<std::string, std::uint64_t> local_candidate_forwarded_type_counts;
  std::uint64_t remote_ice_candidates_received = 0;
  std::uint64_t remote_ice_candidates_applied = 0;
  std::uint64_t remote_ice_candidate_apply_errors = 0;
  std::uint64_t pending_remote_ice_count = 0;
  // Absent when the engine cannot report a selected candidate pair.
  std::optional<bool> selected_candidate_pair_present;
  // Has three readings: absent is unknown, false is a pair that is not nominated, true is a
  // nominated one.
  std::optional<bool> selected_candidate_pair_nominated;
  std::optional<std::string> selected_local_candidate_type;
  std::optional<std::string> selected_remote_candidate_type;
};

struct ConnectivityExplanation {
  std::string verdict;
  std::string stage;
  std::string reason;
};

// One peer as the last diagnostics rebuild saw it. Figures the engine cannot report are absent.
struct BroadcastPeerDiagnostics {
  std::string peer_id;
  std::string connection_state;
  std::string ice_connection_state;
  std::string signaling_state;
  std::optional<std::uint64_t> first_frame_at_ms;
  bool remote_description_set = false;
  std::optional<std::string> remote_answer_ice_ufrag_fingerprint;
  std::vector<std::string> applied_remote_candidate_ice_ufrag_fingerprints;
  // Stored beside the list instead of derived from it; nothing here ties the two together, so code
  // that fills one has to fill the other.
  std::uint64_t applied_remote_candidate_ice_ufrag_fingerprint_count = 0;
  std::uint64_t applied_remote_candidate_without_ice_ufrag_count = 0;
  // Starts as false, so false alone does not prove a mismatch. Read it together with the answer's
  // fingerprint and the count of applied ones, which show whether there was anything to compare.
  bool applied_remote_candidate_ice_ufrags_match_answer = false;
  std::uint64_t pending_remote_ice_count = 0;
  std::uint64_t total_remote_ice_candidates = 0;
  std::uint64_t local_candidate_count = 0;
  std::uint64_t remote_candidate_count = 0;
  std::optional<std::uint64_t> transport_bytes_sent;
  std::optional<std::uint64_t> transport_bytes_received;
  // Not optional, unlike the transport bytes above: 0 can mean that nothing was sent or that no
  // figure was filled in.
  std::uint64_t outbound_rtp_bytes_sent = 0;
  std::uint64_t outbound_rtp_packets_sent = 0;
  std::optional<SelectedCandidatePairStats> selected_candidate_pair;
  std::optional<CandidateReachabilitySummary> candidate_reachability_summary;
  std::map<std::string, std::uint64_t> local_offer_candidate_type_counts;
  std::optional<ConnectivityExplanation> connectivity_explanation;
  std::uint64_t frames_attempted_to_write = 0;
  std::uint64_t frames_dropped_before_send_ready = 0;
  std::optional<std::string> last_send_block_reason;
  std::optional<std::string> transport_diagnosis_verdict;
  std::optional<std::string> transport_diagnosis_reason;
  // These times carry the names used in PeerTimeline and BroadcastPeer. A missing one means the
  // step has not been recorded; there is no zero that stands for "not yet".
  std::optional<std::uint64_t> answer_applied_at_ms;
  std::optional<std::uint64_t> remote_ice_drain_completed_at_ms;
  std::optional<std::uint64_t> selected_candidate_pair_observed_at_ms;
  std::optional<std::uint64_t> ice_connection_state_changed_at_ms;
  std::optional<std::uint64_t> connection_state_changed_at_ms;
  std::optional<std::uint64_t> last_stats_collected_at_ms;
  // Drops on the sending side, after the documented keys.
  std::uint64_t send_queue_drops = 0;
  std::uint64_t bus_errors = 0;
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
  // The minimum, because the tightest link is the one that limits what its viewer can receive; an
  // average would hide it behind faster peers.
  std::optional<double> selected_pair_available_outgoing_bitrate_min;
  std::uint64_t frames_dropped_before_send_ready = 0;
  // The mean wait is the sum divided by this count: 4 waits adding up to 10 ms give 2.5 ms. Check
  // for 0 before dividing.
  std::uint64_t lock_wait_count = 0;
  std::uint64_t lock_wait_ms_sum = 0;
  std::uint64_t lock_wait_ms_max = 0;
  // Present from the start, so finding it does not mean that anything was measured; until it is
  // updated it shows the defaults above.
  std::optional<BroadcastRuntimeSummary> runtime_summary = BroadcastRuntimeSummary{};
  // Empty until a sampler round has kept a peer, so readers must test it first.
  std::optional<PeerNetworkSummary> peer_network_summary;
  // A list without a key: find a peer by its peer_id, not by position. Entries are as old as the
  // last rebuild and can lag behind the counters above.
  std::vector<BroadcastPeerDiagnostics> peer_diagnostics;
};

}  // namespace tovanta::screenshare::broadcast
