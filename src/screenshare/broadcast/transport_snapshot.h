#pragma once
// The transport of one peer at one moment: states, ledger figures and what the statistics report shows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/runtime.h"
#include "core/json.h"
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
  // False when the engine cannot report them; the pair flags and types, or the transport bytes, are then unknown.
  bool selected_pair_known = true;
  bool transport_bytes_known = true;
};

async::Task<PeerTransportSnapshot> take_peer_transport_snapshot(std::shared_ptr<rtc::PeerConnection> connection,
                                                                std::shared_ptr<Cell<LocalIceLedger>> local_ledger,
                                                                std::shared_ptr<Cell<RemoteIceLedger>> remote_ledger,
                                                                rtc::EngineCapabilities capabilities = {});

// Queues a telemetry warning (event code, message, tags); never fails.
using WarningRecorder = std::function<void(std::string_view, std::string_view, Json)>;

// What a failure snapshot needs of one peer runtime; the state handlers hold it.
struct TransportFailureContext {
  std::string session_id;
  std::string peer_id;
  std::string native_peer_instance_id;
  std::weak_ptr<rtc::PeerConnection> connection;
  std::shared_ptr<Cell<LocalIceLedger>> local_ledger;
  std::shared_ptr<Cell<RemoteIceLedger>> remote_ledger;
  std::shared_ptr<std::atomic<bool>> transport_connected;
  std::shared_ptr<std::atomic<bool>> failure_snapshot_taken;
  rtc::EngineCapabilities capabilities;
  WarningRecorder record_warning;  // empty: not reported
};

// The first of a peer's failure snapshots: true for exactly one caller, and only once the transport had connected.
bool claim_transport_failure_snapshot(const TransportFailureContext& context);

// Takes the snapshot and reports it as one warn line and one telemetry warning. `trigger` is "ice_state" or
// "pc_state". The caller has claimed the snapshot.
async::Task<> report_transport_failure_snapshot(TransportFailureContext context, std::string trigger);

// The state handlers' hook: claims the snapshot at once, so the first trigger wins, and reports it on `runtime`.
std::function<void(std::string_view trigger)> make_transport_failure_hook(TransportFailureContext context,
                                                                          async::Runtime& runtime);

// claim, then report.
async::Task<> record_transport_failure_snapshot(TransportFailureContext context, std::string trigger);

// The telemetry tags of a failure snapshot, in their documented order.
OrderedJson transport_failure_tags(const TransportFailureContext& context, const std::string& trigger,
                                   const PeerTransportSnapshot& snapshot);

}  // namespace tovanta::screenshare::broadcast
