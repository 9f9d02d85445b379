#pragma once
// Per-peer diagnostics: one record per peer rebuilt from the peer's own bookkeeping and the engine's statistics
// report, with a transport diagnosis (how far the transport got) and a connectivity explanation (which signalling
// stage is missing).
//
// Figures the engine cannot report (EngineCapabilities) are absent in the records, and no verdict fires on them:
// - without a selected candidate pair from the engine, "a pair is selected" reads ICE's own state instead (none
//   before ICE reaches connected or completed), so rule "no selected candidate pair" and connectivity rule
//   "candidates present but no selected pair" decide on that;
// - without transport bytes the rule "selected pair nominated but no transport bytes" never fires and the later
//   rules decide; reason texts write the absent figures as "-".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "screenshare/broadcast/session_state.h"
#include "screenshare/broadcast/stats.h"

namespace tovanta::screenshare::broadcast {

// A candidate as the ledgers and the statistics describe it.
struct CandidateDescription {
  std::string stats_id;  // empty for ledger entries
  std::optional<std::string> address;
  std::optional<std::uint16_t> port;
  std::optional<std::string> protocol;
  std::string candidate_type;
  std::string key;
};

// Equal non-empty statistics ids, or address, port and protocol all present and equal.
bool candidate_matches(const CandidateDescription& a, const CandidateDescription& b);

// The statistics ids of the local and remote candidate of the ICE transport's selected pair.
std::optional<rtc::CandidatePairIds> selected_candidate_pair_ids(const rtc::PeerConnection& connection);

// "host", "srflx", "prflx", "relay", or "unknown".
std::string normalized_candidate_type(const std::optional<std::string>& type);

// The lower-case state texts of the records ("have-local-offer", ...), "Unspecified" for an unknown state.
std::string diagnostics_state_name(rtc::PeerConnectionState state);
std::string diagnostics_state_name(rtc::IceConnectionState state);
std::string diagnostics_state_name(rtc::SignalingState state);

struct TransportDiagnosisInputs {
  bool remote_description_set = false;
  rtc::PeerConnectionState connection_state = rtc::PeerConnectionState::new_;
  rtc::IceConnectionState ice_state = rtc::IceConnectionState::new_;
  std::uint64_t pending_remote_ice = 0;
  std::uint64_t applied_remote_ice = 0;
  bool pair_selected = false;  // see the header comment for engines without a selected pair
  std::optional<std::uint64_t> transport_bytes_sent;
  std::optional<std::uint64_t> transport_bytes_received;
  std::uint64_t outbound_rtp_bytes = 0;
  std::uint64_t outbound_rtp_packets = 0;
};

struct TransportDiagnosis {
  std::string verdict;
  std::string reason;  // without the suffixes
};

TransportDiagnosis diagnose_transport(const TransportDiagnosisInputs& inputs);

struct ConnectivityInputs {
  std::uint64_t forwarded_local = 0;
  std::uint64_t signaled_remote = 0;
  std::uint64_t applied_remote = 0;
  bool pair_selected = false;
  std::uint64_t outbound_rtp_bytes = 0;
  std::uint64_t outbound_rtp_packets = 0;
  std::optional<std::string> local_key;
  std::optional<std::string> remote_key;
};

ConnectivityExplanation explain_connectivity(const ConnectivityInputs& inputs);

// With the session lock held (collect_diagnostics): rebuilds the peerDiagnostics list when a change made it dirty
// (or it is empty), and refreshes the peer counters either way.
async::Task<> rebuild_peer_diagnostics(BroadcastSessionState& state);

}  // namespace tovanta::screenshare::broadcast
