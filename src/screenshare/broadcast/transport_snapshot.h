#pragma once
// The transport of one peer at one moment: states, ledger figures and what the statistics report shows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

struct PeerTransportSnapshot {
  std::string pc_state;  // variant names ("Connected", ...)
  std::string ice_state;
  std::string signaling_state;
  std::uint64_t local_forwarded = 0;
  std::uint64_t local_discarded = 0;
  std::optional<std::string> local_last_candidate_type;
  std::optional<std::string> local_last_discard_reason;
  std::uint64_t remote_received = 0;
  std::uint64_t remote_queued = 0;
  std::uint64_t remote_applied = 0;
  std::uint64_t remote_apply_errors = 0;
  std::uint64_t pending_remote_ice = 0;
  std::uint64_t local_candidate_stats = 0;
  std::uint64_t remote_candidate_stats = 0;
  bool selected_pair_present = false;
  bool nominated_pair_present = false;
  std::optional<std::string> selected_pair_local_type;
  std::optional<std::string> selected_pair_remote_type;
  std::uint64_t transport_bytes_sent = 0;
  std::uint64_t transport_bytes_received = 0;
  std::uint64_t packets_sent = 0;
};

async::Task<PeerTransportSnapshot> take_peer_transport_snapshot(std::shared_ptr<rtc::PeerConnection> connection,
                                                                std::shared_ptr<Cell<LocalIceLedger>> local_ledger,
                                                                std::shared_ptr<Cell<RemoteIceLedger>> remote_ledger);

}  // namespace tovanta::screenshare::broadcast
