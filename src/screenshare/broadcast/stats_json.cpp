/*
 * Turns the broadcast statistics records into ordered JSON, with one to_json overload per record
 * type that writes its keys in the order of its assignments. The session report wraps the
 * top-level statistics object, which nests the runtime summary, the network summary and an array
 * of peer diagnostics, and these nest their own sub-records. Fixed keys are written on every path,
 * so a reader meets null rather than a missing field. The functions only read their arguments and
 * keep no state between calls, so the caller must see to it that a record doesn't change while it
 * is being converted.
 */
#include "screenshare/broadcast/stats_json.h"

#include <cmath>
#include <optional>

namespace tovanta::screenshare::broadcast {
namespace {

// NaN and the infinities have no JSON form, so they become null here instead of being left to the
// serializer. 12.5 stays 12.5, and 0.0 stays a number.
OrderedJson number(double value) { return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr); }

// Two causes end in the same null: no value at all, and a value that isn't finite. The
// dereferenced call picks the double overload above, so an optional holding NaN gives null as
// well.
OrderedJson number(const std::optional<double>& value) { return value ? number(*value) : OrderedJson(nullptr); }

// An empty map gives {} and not null, because out is made an object before any key is added. A map
// with srflx 1 and host 2 gives {"host":2,"srflx":1}.
OrderedJson counts(const std::map<std::string, std::uint64_t>& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, count] : map) out[key] = count;  // std::map: ascending keys
  return out;
}

// This overload and the next two are local to the file. They have to stand above the one for
// BroadcastPeerDiagnostics, which calls them and sees only the overloads declared before it.
OrderedJson to_json(const SelectedCandidatePairStats& pair) {
  OrderedJson out = OrderedJson::object();
  out["state"] = pair.state;
  out["nominated"] = pair.nominated;
  out["packetsSent"] = pair.packets_sent;
  out["packetsReceived"] = pair.packets_received;
  out["bytesSent"] = pair.bytes_sent;
  out["bytesReceived"] = pair.bytes_received;
  // The round trip time and the two bitrates can be null in an otherwise filled pair, while the
  // packet and byte counters above are written as stored.
  out["currentRoundTripTimeMs"] = number(pair.current_round_trip_time_ms);
  out["availableOutgoingBitrate"] = number(pair.available_outgoing_bitrate);
  out["availableIncomingBitrate"] = number(pair.available_incoming_bitrate);
  return out;
}

OrderedJson to_json(const CandidateReachabilitySummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["localCandidatesGathered"] = summary.local_candidates_gathered;
  out["localCandidatesForwarded"] = summary.local_candidates_forwarded;
  out["localCandidatesDiscarded"] = summary.local_candidates_discarded;
  // A type that isn't in its map gets no key in the nested object, unlike the fixed fields around
  // it. A reader has to take a missing type as not counted.
  out["localCandidateTypeCounts"] = counts(summary.local_candidate_type_counts);
  out["localCandidateCallbackTypeCounts"] = counts(summary.local_candidate_callback_type_counts);
  out["localCandidateForwardedTypeCounts"] = counts(summary.local_candidate_forwarded_type_counts);
  out["remoteIceCandidatesReceived"] = summary.remote_ice_candidates_received;
  out["remoteIceCandidatesApplied"] = summary.remote_ice_candidates_applied;
  out["remoteIceCandidateApplyErrors"] = summary.remote_ice_candidate_apply_errors;
  out["pendingRemoteIceCount"] = summary.pending_remote_ice_count;
  // Null and false differ here: false is an answer about the selected pair, null means that no
  // answer was recorded.
  out["selectedCandidatePairPresent"] = value_or_null(summary.selected_candidate_pair_present);
  out["selectedCandidatePairNominated"] = value_or_null(summary.selected_candidate_pair_nominated);
  out["selectedLocalCandidateType"] = value_or_null(summary.selected_local_candidate_type);
  out["selectedRemoteCandidateType"] = value_or_null(summary.selected_remote_candidate_type);
  return out;
}

OrderedJson to_json(const ConnectivityExplanation& explanation) {
  OrderedJson out = OrderedJson::object();
  out["verdict"] = explanation.verdict;
  out["stage"] = explanation.stage;
  out["reason"] = explanation.reason;
  return out;
}

}  // namespace

OrderedJson to_json(const BroadcastRuntimeSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["effectiveQualityPreset"] = summary.effective_quality_preset;
  out["admissionLimit"] = summary.admission_limit;
  out["admissionInFlight"] = summary.admission_in_flight;
  out["admissionQueueDepth"] = summary.admission_queue_depth;
  out["admissionTimeouts"] = summary.admission_timeouts;
  out["recentPliCount"] = summary.recent_pli_count;
  out["recentFirCount"] = summary.recent_fir_count;
  out["recentNackCount"] = summary.recent_nack_count;
  out["recoveryKeyframeRequests"] = summary.recovery_keyframe_requests;
  out["joinKeyframeRequests"] = summary.join_keyframe_requests;
  out["debouncedKeyframeRequests"] = summary.debounced_keyframe_requests;
  // Written as stored and not compared with the current time, so a moment that has already passed
  // can still appear. Null means that no such moment is set.
  out["qualityAutoForcedLowUntilMs"] = value_or_null(summary.quality_auto_forced_low_until_ms);
  out["transportBytesSentSumRecent"] = summary.transport_bytes_sent_sum_recent;
  // These two extremes go through number, so a missing or non-finite figure comes out as null,
  // while the byte sum above is written directly.
  out["rttMsMaxRecent"] = number(summary.rtt_ms_max_recent);
  out["availableOutgoingBitrateMinRecent"] = number(summary.available_outgoing_bitrate_min_recent);
  out["sampledPeerCount"] = summary.sampled_peer_count;
  return out;
}

OrderedJson to_json(const WorstPeerSample& sample) {
  OrderedJson out = OrderedJson::object();
  out["peerId"] = sample.peer_id;
  // A sample that couldn't be compared with an earlier one carries no rate and gives null. A 0
  // means that the peer was compared and its byte count had not moved.
  out["sendKbps"] = number(sample.send_kbps);
  out["lossPct"] = number(sample.loss_pct);
  out["rttMs"] = number(sample.rtt_ms);
  out["nackDelta"] = sample.nack_delta;
  out["pliDelta"] = sample.pli_delta;
  return out;
}

OrderedJson to_json(const PeerNetworkSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["sampledAtMs"] = summary.sampled_at_ms;
  out["peerCount"] = summary.peer_count;
  out["totalSendMbps"] = number(summary.total_send_mbps);
  out["lossPctMax"] = number(summary.loss_pct_max);
  out["lossPctMedian"] = number(summary.loss_pct_median);
  // Both round trip figures are null when no peer of the round had a measured round trip time.
  out["rttMsMedian"] = number(summary.rtt_ms_median);
  out["rttMsMax"] = number(summary.rtt_ms_max);
  out["nackDeltaSum"] = summary.nack_delta_sum;
  out["pliDeltaSum"] = summary.pli_delta_sum;
  // Keeps the order of worst_peers, which the sampler fills worst first. No peers give [], not
  // null.
  OrderedJson worst = OrderedJson::array();
  for (const auto& sample : summary.worst_peers) worst.push_back(to_json(sample));
  out["worstPeers"] = std::move(worst);
  return out;
}

OrderedJson to_json(const BroadcastPeerDiagnostics& d) {
  OrderedJson out = OrderedJson::object();
  out["peerId"] = d.peer_id;
  out["connectionState"] = d.connection_state;
  out["iceConnectionState"] = d.ice_connection_state;
  out["signalingState"] = d.signaling_state;
  out["firstFrameAtMs"] = value_or_null(d.first_frame_at_ms);
  out["remoteDescriptionSet"] = d.remote_description_set;
  out["remoteAnswerIceUfragFingerprint"] = value_or_null(d.remote_answer_ice_ufrag_fingerprint);
  // The list and the count after it come from separate fields and are not checked against each
  // other here, so whoever fills the record has to keep them in agreement.
  out["appliedRemoteCandidateIceUfragFingerprints"] = d.applied_remote_candidate_ice_ufrag_fingerprints;
  out["appliedRemoteCandidateIceUfragFingerprintCount"] = d.applied_remote_candidate_ice_ufrag_fingerprint_count;
  out["appliedRemoteCandidateWithoutIceUfragCount"] = d.applied_remote_candidate_without_ice_ufrag_count;
  out["appliedRemoteCandidateIceUfragsMatchAnswer"] = d.applied_remote_candidate_ice_ufrags_match_answer;
  out["pendingRemoteIceCount"] = d.pending_remote_ice_count;
  out["totalRemoteIceCandidates"] = d.total_remote_ice_candidates;
  out["localCandidateCount"] = d.local_candidate_count;
  out["remoteCandidateCount"] = d.remote_candidate_count;
  // The transport totals can be null, which lets a reader tell an unreported total from 0. The RTP
  // counters below are written directly.
  out["transportBytesSent"] = value_or_null(d.transport_bytes_sent);
  out["transportBytesReceived"] = value_or_null(d.transport_bytes_received);
  out["outboundRtpBytesSent"] = d.outbound_rtp_bytes_sent;
  out["outboundRtpPacketsSent"] = d.outbound_rtp_packets_sent;
  // An absent sub-record is null as a whole, not an object full of nulls, so a reader must test it
  // before looking inside. The reachability summary and the connectivity explanation below follow
  // the same rule.
  out["selectedCandidatePair"] = d.selected_candidate_pair ? to_json(*d.selected_candidate_pair) : OrderedJson(nullptr);
  out["candidateReachabilitySummary"] =
      d.candidate_reachability_summary ? to_json(*d.candidate_reachability_summary) : OrderedJson(nullptr);
  // Stays an object even when nothing was counted, in contrast to its two neighbours, which may be
  // null.
  out["localOfferCandidateTypeCounts"] = counts(d.local_offer_candidate_type_counts);
  out["connectivityExplanation"] =
      d.connectivity_explanation ? to_json(*d.connectivity_explanation) : OrderedJson(nullptr);
  out["framesAttemptedToWrite"] = d.frames_attempted_to_write;
  out["framesDroppedBeforeSendReady"] = d.frames_dropped_before_send_ready;
  out["lastSendBlockReason"] = value_or_null(d.last_send_block_reason);
  out["transportDiagnosisVerdict"] = value_or_null(d.transport_diagnosis_verdict);
  out["transportDiagnosisReason"] = value_or_null(d.transport_diagnosis_reason);
  // Null stands for an event with no recorded time, so the difference of two of these times exists
  // only when both are set.
  out["answerAppliedAtMs"] = value_or_null(d.answer_applied_at_ms);
  out["remoteIceDrainCompletedAtMs"] = value_or_null(d.remote_ice_drain_completed_at_ms);
  out["selectedCandidatePairObservedAtMs"] = value_or_null(d.selected_candidate_pair_observed_at_ms);
  out["iceConnectionStateChangedAtMs"] = value_or_null(d.ice_connection_state_changed_at_ms);
  out["connectionStateChangedAtMs"] = value_or_null(d.connection_state_changed_at_ms);
  out["lastStatsCollectedAtMs"] = value_or_null(d.last_stats_collected_at_ms);
  out["sendQueueDrops"] = d.send_queue_drops;
  out["busErrors"] = d.bus_errors;
  return out;
}

OrderedJson to_json(const BroadcastStats& s) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = s.session_id;
  out["peerCount"] = s.peer_count;
  out["connectingPeerCount"] = s.connecting_peer_count;
  out["connectedPeerCount"] = s.connected_peer_count;
  out["disconnectedPeerCount"] = s.disconnected_peer_count;
  out["failedPeerCount"] = s.failed_peer_count;
  out["weakPeerCount"] = s.weak_peer_count;
  out["framesPushed"] = s.frames_pushed;
  out["bytesPushed"] = s.bytes_pushed;
  out["lastFrameTimestamp"] = value_or_null(s.last_frame_timestamp);
  out["droppedDeltaFrames"] = s.dropped_delta_frames;
  out["keyframesRequested"] = s.keyframes_requested;
  out["recentKeyframeRequests"] = s.recent_keyframe_requests;
  out["lastKeyframeRequestAtMs"] = value_or_null(s.last_keyframe_request_at_ms);
  out["lastJoinKeyframeAtMs"] = value_or_null(s.last_join_keyframe_at_ms);
  out["lastRecoveryKeyframeAtMs"] = value_or_null(s.last_recovery_keyframe_at_ms);
  out["qualityIntent"] = s.quality_intent;
  out["qualityPreset"] = s.quality_preset;
  out["encoderInstances"] = s.encoder_instances;
  out["handshakeInFlight"] = s.handshake_in_flight;
  out["handshakeQueueDepth"] = s.handshake_queue_depth;
  out["handshakeQueueTimeouts"] = s.handshake_queue_timeouts;
  out["transportBytesSentSum"] = s.transport_bytes_sent_sum;
  out["lastNetworkSampleAtMs"] = value_or_null(s.last_network_sample_at_ms);
  out["selectedPairRttMsMax"] = number(s.selected_pair_rtt_ms_max);
  out["selectedPairAvailableOutgoingBitrateMin"] = number(s.selected_pair_available_outgoing_bitrate_min);
  out["framesDroppedBeforeSendReady"] = s.frames_dropped_before_send_ready;
  out["lockWaitCount"] = s.lock_wait_count;
  out["lockWaitMsSum"] = s.lock_wait_ms_sum;
  out["lockWaitMsMax"] = s.lock_wait_ms_max;
  // empty_broadcast_stats clears the runtime summary, so a session that doesn't exist gives null
  // here, not an object of zeros.
  out["runtimeSummary"] = s.runtime_summary ? to_json(*s.runtime_summary) : OrderedJson(nullptr);
  // The sampler resets this summary after a round that kept no peer, so null can mean that no
  // round has stored one or that the last one had nobody to measure.
  out["peerNetworkSummary"] = s.peer_network_summary ? to_json(*s.peer_network_summary) : OrderedJson(nullptr);
  // One element per diagnostics record, in stored order. The finished array is moved into place,
  // which spares a deep copy when there are many peers.
  OrderedJson diagnostics = OrderedJson::array();
  for (const auto& record : s.peer_diagnostics) diagnostics.push_back(to_json(record));
  out["peerDiagnostics"] = std::move(diagnostics);
  return out;
}

// The keys inside stats are camel case while track_mode is snake case. JSON keys are matched
// exactly, so neither can be restyled without changing its readers.
OrderedJson session_report_json(const BroadcastStats& stats, const std::string& track_mode) {
  OrderedJson out = OrderedJson::object();
  out["stats"] = to_json(stats);
  out["track_mode"] = track_mode;
  return out;
}

// Fields not set below keep the defaults of BroadcastStats, so changing a default there also
// changes the answer for a missing session.
BroadcastStats empty_broadcast_stats(const std::string& session_id) {
  BroadcastStats stats;
  stats.session_id = session_id;
  // Set explicitly, so that the answer shows no encoder and no runtime summary whatever the
  // defaults of the record are.
  stats.encoder_instances = 0;
  stats.runtime_summary.reset();
  return stats;
}

}  // namespace tovanta::screenshare::broadcast
