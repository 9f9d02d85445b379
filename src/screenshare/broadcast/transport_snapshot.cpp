#include "screenshare/broadcast/transport_snapshot.h"

#include <algorithm>
#include <map>

#include "platform/webrtc_async.h"

namespace tovanta::screenshare::broadcast {

async::Task<PeerTransportSnapshot> take_peer_transport_snapshot(std::shared_ptr<rtc::PeerConnection> connection,
                                                                std::shared_ptr<Cell<LocalIceLedger>> local_ledger,
                                                                std::shared_ptr<Cell<RemoteIceLedger>> remote_ledger) {
  PeerTransportSnapshot snapshot;
  local_ledger->with([&](const LocalIceLedger& ledger) {
    snapshot.local_forwarded = ledger.forwarded;
    snapshot.local_discarded = ledger.discarded;
    snapshot.local_last_candidate_type = ledger.last_candidate_type;
    snapshot.local_last_discard_reason = ledger.last_discard_reason;
  });
  remote_ledger->with([&](const RemoteIceLedger& ledger) {
    snapshot.remote_received = ledger.signaled_count;
    snapshot.remote_queued = ledger.queued_count;
    snapshot.remote_applied = ledger.applied_count;
    snapshot.remote_apply_errors = ledger.apply_error_count;
    snapshot.pending_remote_ice = ledger.pending_count;
  });
  const auto selected = connection->selected_candidate_pair();
  auto stats_task = rtc::await_completion<rtc::StatsReport>(
      [connection](rtc::Completion<rtc::StatsReport> done) { connection->get_stats(std::move(done)); });
  auto report = co_await std::move(stats_task);
  snapshot.pc_state = rtc::state_name(connection->connection_state());
  snapshot.ice_state = rtc::state_name(connection->ice_connection_state());
  snapshot.signaling_state = rtc::state_name(connection->signaling_state());
  if (!report) co_return snapshot;

  std::map<std::string, std::string> types;
  for (const auto& candidate : report->candidates) {
    ++(candidate.local ? snapshot.local_candidate_stats : snapshot.remote_candidate_stats);
    types[candidate.id] = candidate.candidate_type;
  }
  for (const auto& transport : report->transports) {
    snapshot.transport_bytes_sent = std::max(snapshot.transport_bytes_sent, transport.bytes_sent.value_or(0));
    snapshot.transport_bytes_received =
        std::max(snapshot.transport_bytes_received, transport.bytes_received.value_or(0));
  }
  for (const auto& outbound : report->outbound_rtp)
    snapshot.packets_sent = std::max(snapshot.packets_sent, outbound.packets_sent);
  if (selected) {
    for (const auto& pair : report->candidate_pairs) {
      if (pair.state != "succeeded" || pair.nominated != true ||
          pair.local_candidate_id != selected->local_candidate_id ||
          pair.remote_candidate_id != selected->remote_candidate_id)
        continue;
      snapshot.selected_pair_present = snapshot.nominated_pair_present = true;
      if (auto found = types.find(pair.local_candidate_id); found != types.end())
        snapshot.selected_pair_local_type = found->second;
      if (auto found = types.find(pair.remote_candidate_id); found != types.end())
        snapshot.selected_pair_remote_type = found->second;
    }
  }
  co_return snapshot;
}

}  // namespace tovanta::screenshare::broadcast
