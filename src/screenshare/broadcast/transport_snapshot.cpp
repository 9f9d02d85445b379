/*
 * Records the state of a peer's transport when it fails after having been connected, once per
 * shared flag. A trigger comes in through a hook that spawns a background task, or through a
 * coroutine that the caller awaits; both claim the same flag first, so they compete for one
 * report. The winner combines the counts of the two ICE ledgers, the connection states and a
 * statistics report into a snapshot. That goes out as a warning line and as JSON tags for the
 * warning recorder. Figures the engine can't supply are marked unknown instead of passing for
 * zero.
 */
#include "screenshare/broadcast/transport_snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/log.h"
#include "core/text.h"
#include "monitoring/record.h"
#include "platform/webrtc_async.h"

namespace tovanta::screenshare::broadcast {

// Gives a snapshot even when the statistics report fails: the ledger counts and states are then
// filled and the statistics fields keep their defaults. The pointers are taken by value so that
// the connection and ledgers outlive the suspension.
async::Task<PeerTransportSnapshot> take_peer_transport_snapshot(std::shared_ptr<rtc::PeerConnection> connection,
                                                                std::shared_ptr<Cell<LocalIceLedger>> local_ledger,
                                                                std::shared_ptr<Cell<RemoteIceLedger>> remote_ledger,
                                                                rtc::EngineCapabilities capabilities) {
  PeerTransportSnapshot snapshot;
  // Both abilities are needed, since the search below compares the state of a pair as well as its
  // identity. If either is missing, finding no pair proves nothing.
  snapshot.selected_pair_known = capabilities.selected_candidate_pair && capabilities.candidate_pair_state;
  snapshot.transport_bytes_known = capabilities.transport_bytes;
  // The ledgers are copied before the wait for the report and the connection states are read after
  // it, so a candidate handled in between may show in the states but not in the counts.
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
  // Read before the early return, so a failed report still leaves the three states in the
  // snapshot.
  snapshot.pc_state = rtc::state_name(connection->connection_state());
  snapshot.ice_state = rtc::state_name(connection->ice_connection_state());
  snapshot.signaling_state = rtc::state_name(connection->signaling_state());
  if (!report) co_return snapshot;

  // Maps candidate id to type. It has to be filled before the pair loop, because pairs name their
  // candidates only by id.
  std::map<std::string, std::string> types;
  for (const auto& candidate : report->candidates) {
    // The conditional yields the chosen counter itself, not a copy, so the increment lands in the
    // snapshot.
    ++(candidate.local ? snapshot.local_candidate_stats : snapshot.remote_candidate_stats);
    types[candidate.id] = candidate.candidate_type;
  }
  for (const auto& transport : report->transports) {
    // Takes the largest transport and not the sum: 500 and 1200 give 1200. A transport without a
    // figure counts as 0 and can't lower the result.
    snapshot.transport_bytes_sent = std::max(snapshot.transport_bytes_sent, transport.bytes_sent.value_or(0));
    snapshot.transport_bytes_received =
        std::max(snapshot.transport_bytes_received, transport.bytes_received.value_or(0));
  }
  // Again the largest single stream, not a total. Streams of any kind take part, unlike in the
  // sampler, which folds only video.
  for (const auto& outbound : report->outbound_rtp)
    snapshot.packets_sent = std::max(snapshot.packets_sent, outbound.packets_sent);
  if (selected) {
    for (const auto& pair : report->candidate_pairs) {
      // A pair counts only if it succeeded, was nominated and joins the same two candidates as the
      // pair the connection named as selected. A selected pair in another state therefore leaves
      // the flags untouched.
      if (pair.state != "succeeded" || pair.nominated != true ||
          pair.local_candidate_id != selected->local_candidate_id ||
          pair.remote_candidate_id != selected->remote_candidate_id)
        continue;
      // Nomination is already part of the test above, so the two flags are set together and agree
      // with each other.
      snapshot.selected_pair_present = snapshot.nominated_pair_present = true;
      // If the report has no entry for the candidate, its type stays unset although the pair
      // counts as present.
      if (auto found = types.find(pair.local_candidate_id); found != types.end())
        snapshot.selected_pair_local_type = found->second;
      if (auto found = types.find(pair.remote_candidate_id); found != types.end())
        snapshot.selected_pair_remote_type = found->second;
    }
  }
  co_return snapshot;
}

namespace {

constexpr std::string_view kTransportSnapshotTarget = "Tovanta::screenshare::broadcast::peer_manager";

// Keeps a measured zero apart from an unknown figure in the log line: a known 0 prints as 0, an
// unknown one as a dash.
template <class T>
std::string known_or_dash(bool known, const T& value) {
  return known ? fmt::format("{}", value) : std::string("-");
}

// The same distinction for the JSON tags, with null in place of the dash.
template <class T>
OrderedJson known_or_null(bool known, const T& value) {
  return known ? OrderedJson(value) : OrderedJson(nullptr);
}

}  // namespace

// Gives true to at most one caller per flag, and that caller then has to produce the report.
bool claim_transport_failure_snapshot(const TransportFailureContext& context) {
  // Tested before the flag is touched, so a failure before the transport was ever connected
  // doesn't use up the claim. A missing flag counts as not connected.
  if (!context.transport_connected || !context.transport_connected->load()) return false;
  // exchange sets the flag and returns its old value in one atomic step, so of two simultaneous
  // triggers only the one that saw false wins.
  return context.failure_snapshot_taken && !context.failure_snapshot_taken->exchange(true);
}

// Carries the same fields as the log line in report_transport_failure_snapshot. A field added to
// one has to be added to the other to keep them in step.
OrderedJson transport_failure_tags(const TransportFailureContext& context, const std::string& trigger,
                                   const PeerTransportSnapshot& s) {
  OrderedJson tags = OrderedJson::object();
  tags["session_id"] = context.session_id;
  tags["peer_id"] = context.peer_id;
  tags["native_peer_instance_id"] = context.native_peer_instance_id;
  tags["reason"] = trigger;
  tags["pc_state"] = s.pc_state;
  tags["ice_state"] = s.ice_state;
  tags["signaling_state"] = s.signaling_state;
  tags["local_forwarded_count"] = s.local_forwarded;
  tags["local_discarded_count"] = s.local_discarded;
  tags["local_last_candidate_type"] = value_or_null(s.local_last_candidate_type);
  tags["local_last_discard_reason"] = value_or_null(s.local_last_discard_reason);
  tags["remote_received_count"] = s.remote_received;
  tags["remote_queued_count"] = s.remote_queued;
  tags["remote_applied_count"] = s.remote_applied;
  tags["remote_apply_error_count"] = s.remote_apply_errors;
  tags["pending_remote_ice_count"] = s.pending_remote_ice;
  tags["local_candidate_stats_count"] = s.local_candidate_stats;
  tags["remote_candidate_stats_count"] = s.remote_candidate_stats;
  // An engine that cannot report the selected pair or the transport bytes leaves them null, not false or 0.
  tags["selected_pair_present"] = known_or_null(s.selected_pair_known, s.selected_pair_present);
  tags["nominated_pair_present"] = known_or_null(s.selected_pair_known, s.nominated_pair_present);
  // Null unless a matching pair was found and the report listed its candidate, so null doesn't by
  // itself mean that there was no pair.
  tags["selected_pair_local_candidate_type"] = value_or_null(s.selected_pair_local_type);
  tags["selected_pair_remote_candidate_type"] = value_or_null(s.selected_pair_remote_type);
  tags["transport_bytes_sent"] = known_or_null(s.transport_bytes_known, s.transport_bytes_sent);
  tags["transport_bytes_received"] = known_or_null(s.transport_bytes_known, s.transport_bytes_received);
  tags["packets_sent"] = s.packets_sent;
  return tags;
}

// Doesn't look at the flag itself, so the caller must have claimed it. The parameters are owned
// copies because the coroutine can outlive the call that started it.
async::Task<> report_transport_failure_snapshot(TransportFailureContext context, std::string trigger) {
  // The context holds the connection weakly, so a waiting report doesn't keep a closed one alive.
  // Once locked, it lives until the coroutine ends. If it is already gone nothing is reported, and
  // the claim stays spent.
  auto connection = context.connection.lock();
  if (!connection) co_return;
  auto take =
      take_peer_transport_snapshot(connection, context.local_ledger, context.remote_ledger, context.capabilities);
  const auto s = co_await std::move(take);
  // The level governs only the log line; the tags below are built and passed on even when warnings
  // are not logged.
  if (log::enabled(log::Level::warn)) {
    log::warn(kTransportSnapshotTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_TRANSPORT_FAILURE_SNAPSHOT "
              "event_code=ORVEL_NATIVE_BROADCAST_TRANSPORT_FAILURE_SNAPSHOT session={} peer={} reason={} "
              "nativePeerInstanceId={} pcState={} iceState={} signalingState={} localForwarded={} localDiscarded={} "
              "localLastCandidateType={} localLastDiscardReason={} remoteReceived={} remoteQueued={} remoteApplied={} "
              "remoteApplyErrors={} pendingRemoteIce={} localCandidateStats={} remoteCandidateStats={} "
              "selectedPairPresent={} nominatedPairPresent={} selectedPairLocalType={} selectedPairRemoteType={} "
              "transportBytesSent={} transportBytesReceived={} packetsSent={}",
              context.session_id, context.peer_id, trigger, context.native_peer_instance_id, s.pc_state, s.ice_state,
              s.signaling_state, s.local_forwarded, s.local_discarded, text::debug_form(s.local_last_candidate_type),
              text::debug_form(s.local_last_discard_reason), s.remote_received, s.remote_queued, s.remote_applied,
              s.remote_apply_errors, s.pending_remote_ice, s.local_candidate_stats, s.remote_candidate_stats,
              known_or_dash(s.selected_pair_known, s.selected_pair_present),
              known_or_dash(s.selected_pair_known, s.nominated_pair_present),
              text::debug_form(s.selected_pair_local_type), text::debug_form(s.selected_pair_remote_type),
              known_or_dash(s.transport_bytes_known, s.transport_bytes_sent),
              known_or_dash(s.transport_bytes_known, s.transport_bytes_received), s.packets_sent);
  }
  Json tags = transport_failure_tags(context, trigger, s);
  constexpr std::string_view code = "ORVEL_NATIVE_BROADCAST_TRANSPORT_FAILURE_SNAPSHOT";
  constexpr std::string_view message = "Native broadcast transport failure snapshot";
  // The recorder is optional. Without one, the snapshot goes to the log alone.
  if (context.record_warning) context.record_warning(code, message, std::move(tags));
}

std::function<void(std::string_view)> make_transport_failure_hook(TransportFailureContext context,
                                                                  async::Runtime& runtime) {
  // The runtime is captured as a plain pointer, so it has to outlive the hook and its copies.
  // Those copies point to the same claim flag, so copying the hook doesn't allow a second report.
  return [context = std::move(context), runtime = &runtime](std::string_view trigger) {
    if (!claim_transport_failure_snapshot(context)) return;
    // The trigger is only a view and may be gone by the time the task runs, so it is copied into a
    // string. The context is copied too, because the hook can be called again.
    runtime->spawn(report_transport_failure_snapshot(context, std::string(trigger)), "broadcast-failure-snapshot");
  };
}

// Makes the same claim as the hook, but the caller waits until the report is finished. If the
// claim was already taken it returns at once, without waiting for the report under way.
async::Task<> record_transport_failure_snapshot(TransportFailureContext context, std::string trigger) {
  if (!claim_transport_failure_snapshot(context)) co_return;
  // The context may be moved only now, since the claim above still reads it.
  auto report = report_transport_failure_snapshot(std::move(context), std::move(trigger));
  co_await std::move(report);
}

}  // namespace tovanta::screenshare::broadcast
