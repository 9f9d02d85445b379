/*
 * Turns each peer's engine statistics and ICE ledgers into one diagnostics record with a transport
 * verdict and a connectivity explanation. rebuild_peer_diagnostics keeps the stored records when
 * they are not marked dirty; otherwise it awaits build_record for one peer after another. That
 * reduces the statistics report to totals and pairs, reads the ledgers, and matches the two sides
 * by candidate address, port and protocol. The findings then go through ordered checks in which
 * the first one that applies names the verdict. Peers may leave while the engine is working, so a
 * peer is looked up again after the wait.
 */
#include "screenshare/broadcast/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/candidates.h"
#include "screenshare/broadcast/local_ice.h"
#include "screenshare/broadcast/peer_manager.h"

namespace tovanta::screenshare::broadcast {
namespace {

// Stands in for the selected pair when the engine cannot report pairs and their states; see
// `pair_selected` in build_record.
bool ice_has_pair(rtc::IceConnectionState state) {
  return state == rtc::IceConnectionState::connected || state == rtc::IceConnectionState::completed;
}

// What the report holds about one candidate pair.
struct PairRecord {
  const rtc::CandidatePairStats* stats = nullptr;
  bool matches_transport_selection = false;
  bool successfully_selected = false;
};

// What one report says about a peer.
struct ReportWalk {
  std::uint64_t local_candidates = 0;
  std::uint64_t remote_candidates = 0;
  std::map<std::string, CandidateDescription> candidates;  // by statistics id
  // Absent means the engine does not supply transport bytes, which diagnose_transport treats
  // differently from a reported 0.
  std::optional<std::uint64_t> transport_sent;
  std::optional<std::uint64_t> transport_received;
  std::uint64_t outbound_bytes = 0;
  std::uint64_t outbound_packets = 0;
  std::vector<PairRecord> pairs;
  const rtc::CandidatePairStats* selected = nullptr;
};

// The key follows the layout that summarize_candidate writes, with "-" for the parts not taken
// from the statistics. It can therefore differ from the ledger's key for the same candidate, and
// ledger_key compares candidates by candidate_matches instead of by key.
CandidateDescription describe(const rtc::CandidateStats& candidate) {
  CandidateDescription out{candidate.id,       candidate.address,        candidate.port,
                           candidate.protocol, candidate.candidate_type, ""};
  out.key = fmt::format(
      "foundation=-|protocol={}|ip={}|port={}|type={}|relatedAddress=-|relatedPort=-|sdpMid=-|sdpMLineIndex=-",
      or_dash(candidate.protocol), or_dash(candidate.address), or_dash(candidate.port), candidate.candidate_type);
  return out;
}

CandidateDescription describe(const CandidateSummary& summary) {
  return {"", summary.address, summary.port, summary.protocol, summary.candidate_type, summary.candidate_key};
}

ReportWalk walk_report(const rtc::StatsReport& report, const std::optional<rtc::CandidatePairIds>& selected_ids,
                       bool transport_bytes_known) {
  ReportWalk walk;
  for (const auto& candidate : report.candidates) {
    ++(candidate.local ? walk.local_candidates : walk.remote_candidates);
    walk.candidates[candidate.id] = describe(candidate);
  }
  if (transport_bytes_known) {
    // Starting from 0 makes the totals known even when the report lists no transport. Several
    // transports give the largest figure, not the sum: 900 and 1200 bytes sent become 1200.
    walk.transport_sent = 0;
    walk.transport_received = 0;
    for (const auto& transport : report.transports) {
      walk.transport_sent = std::max(*walk.transport_sent, transport.bytes_sent.value_or(0));
      walk.transport_received = std::max(*walk.transport_received, transport.bytes_received.value_or(0));
    }
  }
  for (const auto& outbound : report.outbound_rtp) {
    walk.outbound_bytes = std::max(walk.outbound_bytes, outbound.bytes_sent);
    walk.outbound_packets = std::max(walk.outbound_packets, outbound.packets_sent);
  }
  for (const auto& pair : report.candidate_pairs) {
    PairRecord record{&pair, false, false};
    // Both ids have to agree; without a selection from the transport no pair matches, and so none
    // can become `selected`.
    record.matches_transport_selection = selected_ids && pair.local_candidate_id == selected_ids->local_candidate_id &&
                                         pair.remote_candidate_id == selected_ids->remote_candidate_id;
    // The transport's choice alone is not enough: the pair must also have succeeded and be
    // nominated, and an absent nomination counts as not nominated.
    record.successfully_selected =
        record.matches_transport_selection && pair.state == "succeeded" && pair.nominated == true;
    // The largest bytes sent wins; on a tie the later entry.
    if (record.successfully_selected &&
        (!walk.selected || pair.bytes_sent.value_or(0) >= walk.selected->bytes_sent.value_or(0)))
      walk.selected = &pair;
    walk.pairs.push_back(record);
  }
  return walk;
}

// The first ledger entry that denotes the candidate.
struct LedgerView {
  std::vector<std::pair<CandidateDescription, bool>> local;   // forwarded
  std::vector<std::pair<CandidateDescription, bool>> remote;  // applied
  std::uint64_t forwarded = 0;
  std::uint64_t signaled = 0;
  std::uint64_t applied = 0;
};

// Gives the key under which a ledger knows a candidate from the statistics. Local entries are
// searched first, so a candidate that fits both sides yields the local key.
std::optional<std::string> ledger_key(const LedgerView& ledgers, const CandidateDescription& candidate) {
  for (const auto* side : {&ledgers.local, &ledgers.remote})
    for (const auto& [entry, flag] : *side)
      if (candidate_matches(entry, candidate)) return entry.key;
  return std::nullopt;
}

// Three answers: absent when the pair's candidate is not in the report, true when a flagged entry
// matches it, false otherwise. A matching entry without the flag, such as a gathered local
// candidate that was not forwarded, gives false unless another entry fits.
std::optional<bool> matches_flagged(const std::vector<std::pair<CandidateDescription, bool>>& entries,
                                    const CandidateDescription* candidate) {
  if (!candidate) return std::nullopt;
  for (const auto& [entry, flagged] : entries)
    if (flagged && candidate_matches(entry, *candidate)) return true;
  return false;
}

// Writes one pair as text for the diagnosis reason. Its candidate ids are resolved through the
// walk, then checked against the ledgers: a local one counts when it was forwarded, a remote one
// when it was applied. Missing counters are printed as 0.
std::string pair_description(const PairRecord& record, const ReportWalk& walk, const LedgerView& ledgers,
                             std::uint64_t now) {
  const auto& pair = *record.stats;
  auto find = [&](const std::string& id) -> const CandidateDescription* {
    auto found = walk.candidates.find(id);
    return found == walk.candidates.end() ? nullptr : &found->second;
  };
  const auto* local = find(pair.local_candidate_id);
  const auto* remote = find(pair.remote_candidate_id);
  auto type = [](const CandidateDescription* c) {
    return c ? std::optional<std::string>(c->candidate_type) : std::nullopt;
  };
  // A negative time stamp is read as 0, and one later than `now` gives age 0, because the unsigned
  // subtraction would wrap: at `now` 5000, a stamp of 4200 gives 800 and one of 5100 gives 0.
  auto age = [now](const std::optional<std::int64_t>& at) -> std::optional<std::uint64_t> {
    if (!at) return std::nullopt;
    const auto at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *at));
    return now >= at_ms ? now - at_ms : 0;
  };
  return fmt::format(
      "icePairTransport(observedAtMs={},state={},nominated={},matchesTransportSelection={},successfullySelected={},"
      "localCandidateType={},remoteCandidateType={},localTupleMatchesForwardedLedger={},"
      "remoteTupleMatchesAppliedLedger={},candidatePairCountersAvailable=false,"
      "candidatePairCountersSource=peerkit-ice-0.17.1-defaults,requestsSent={},responsesReceived={},"
      "requestsReceived={},responsesSent={},consentRequestsSent={},lastPacketSentAgeMs={},"
      "lastPacketReceivedAgeMs={})",
      now, pair.state.value_or("-"), pair.nominated ? text::debug_form(*pair.nominated) : std::string("-"),
      record.matches_transport_selection, record.successfully_selected, text::debug_form(type(local)),
      text::debug_form(type(remote)), text::debug_form(matches_flagged(ledgers.local, local)),
      text::debug_form(matches_flagged(ledgers.remote, remote)), pair.requests_sent.value_or(0),
      pair.responses_received.value_or(0), pair.requests_received.value_or(0), pair.responses_sent.value_or(0),
      pair.consent_requests_sent.value_or(0), text::debug_form(age(pair.last_packet_sent_unix_ms)),
      text::debug_form(age(pair.last_packet_received_unix_ms)));
}

// Ranked by matches-transport-selection, then nominated, then responses received, then requests sent; the later
// entry wins a tie.
const PairRecord* highest_ranking_pair(const ReportWalk& walk) {
  const PairRecord* best = nullptr;
  // Tuples compare from left to right, so a pair that the transport selected beats an unselected
  // one with 50 responses even if it has none itself.
  auto rank = [](const PairRecord& r) {
    return std::tuple(r.matches_transport_selection, r.stats->nominated.value_or(false),
                      r.stats->responses_received.value_or(0), r.stats->requests_sent.value_or(0));
  };
  for (const auto& record : walk.pairs)
    if (!best || rank(record) >= rank(*best)) best = &record;
  return best;
}

LedgerView view_ledgers(const BroadcastPeer& peer, CandidateReachabilitySummary& reachability) {
  LedgerView view;
  peer.local_ice_ledger->with([&](const LocalIceLedger& ledger) {
    reachability.local_candidates_gathered = ledger.gathered;
    reachability.local_candidates_forwarded = ledger.forwarded;
    reachability.local_candidates_discarded = ledger.discarded;
    reachability.local_candidate_callback_type_counts = ledger.type_counts;
    reachability.local_candidate_forwarded_type_counts = ledger.forwarded_type_counts;
    for (const auto& [key, record] : ledger.candidates) {
      // The time stamp doubles as the flag: a record without one was gathered but not forwarded.
      const bool forwarded = record.forwarded_at_ms.has_value();
      if (forwarded) ++view.forwarded;
      ++reachability.local_candidate_type_counts[normalized_candidate_type(record.summary.candidate_type)];
      view.local.emplace_back(describe(record.summary), forwarded);
    }
  });
  peer.remote_ice_ledger->with([&](const RemoteIceLedger& ledger) {
    reachability.remote_ice_candidates_received = ledger.signaled_count;
    reachability.remote_ice_candidates_applied = ledger.applied_count;
    reachability.remote_ice_candidate_apply_errors = ledger.apply_error_count;
    for (const auto& [key, entry] : ledger.entries) {
      if (entry.signaled) ++view.signaled;
      if (entry.applied) ++view.applied;
      view.remote.emplace_back(describe(entry.summary), entry.applied);
    }
  });
  return view;
}

struct Capabilities {
  bool selected_pair = true;
  bool transport_bytes = true;
};

Capabilities capabilities_of(const BroadcastSessionState& state) {
  if (!state.engine) return {};
  const auto caps = state.engine->capabilities();
  // Both are required because a pair counts as selected in walk_report only when its state is
  // "succeeded"; without states a working pair would look unselected.
  return {caps.selected_candidate_pair && caps.candidate_pair_state, caps.transport_bytes};
}

// Builds the record of one peer, or nothing when the peer is gone. It also writes to the peer:
// time stamps found in its timeline are carried over, and a newly seen selected pair is stamped.
async::Task<std::optional<BroadcastPeerDiagnostics>> build_record(BroadcastSessionState& state,
                                                                  const std::string& peer_id, Capabilities caps) {
  auto found = state.peers.find(peer_id);
  if (found == state.peers.end()) co_return std::nullopt;
  auto connection = found->second.peer_connection;
  const auto selected_ids = selected_candidate_pair_ids(*connection);
  auto stats_task = rtc::await_completion<rtc::StatsReport>(
      [connection](rtc::Completion<rtc::StatsReport> done) { connection->get_stats(std::move(done)); });
  auto report = co_await std::move(stats_task);
  const auto now = state.now_ms();
  // The engine's wait may have let the peer go.
  found = state.peers.find(peer_id);
  // Finding the id is not enough: a peer that left and came back under the same id has another
  // connection, and this report does not belong to it.
  if (found == state.peers.end() || found->second.peer_connection != connection) co_return std::nullopt;
  auto& peer = found->second;

  // The walk points into the report: keep it alive for the whole record.
  const rtc::StatsReport stats = report ? std::move(*report) : rtc::StatsReport{};
  // Without a report the walk runs over an empty one, so the record is still built from the
  // ledgers and the connection's states.
  const auto walk = walk_report(stats, selected_ids, caps.transport_bytes);
  CandidateReachabilitySummary reachability;
  const auto ledgers = view_ledgers(peer, reachability);
  reachability.pending_remote_ice_count = peer.pending_remote_ice.size();

  BroadcastPeerDiagnostics d;
  d.peer_id = peer_id;
  const auto pc = connection->connection_state();
  const auto ice = connection->ice_connection_state();
  d.connection_state = diagnostics_state_name(pc);
  d.ice_connection_state = diagnostics_state_name(ice);
  d.signaling_state = diagnostics_state_name(connection->signaling_state());
  d.first_frame_at_ms = peer.first_frame_at_ms;
  d.remote_description_set = peer.remote_description_set;
  d.remote_answer_ice_ufrag_fingerprint = peer.remote_answer_ufrag_fingerprint;
  peer.remote_ice_ledger->with([&](const RemoteIceLedger& ledger) {
    d.applied_remote_candidate_ice_ufrag_fingerprints = ledger.applied_ufrag_fingerprints;
    d.applied_remote_candidate_without_ice_ufrag_count = ledger.applied_without_ufrag_count;
  });
  auto& prints = d.applied_remote_candidate_ice_ufrag_fingerprints;
  // std::unique drops only neighbouring duplicates, so the sort has to come first. The count below
  // is of distinct fingerprints: b, a, b becomes a, b and counts 2.
  std::sort(prints.begin(), prints.end());
  prints.erase(std::unique(prints.begin(), prints.end()), prints.end());
  d.applied_remote_candidate_ice_ufrag_fingerprint_count = prints.size();
  // Holds when the ledger counts no applied candidate without a ufrag and has a single distinct
  // fingerprint, equal to the answer's. An empty list or an answer without a fingerprint gives
  // false.
  d.applied_remote_candidate_ice_ufrags_match_answer = peer.remote_answer_ufrag_fingerprint && prints.size() == 1 &&
                                                       d.applied_remote_candidate_without_ice_ufrag_count == 0 &&
                                                       prints.front() == *peer.remote_answer_ufrag_fingerprint;
  d.pending_remote_ice_count = peer.pending_remote_ice.size();
  d.total_remote_ice_candidates = peer.remote_ice_total;
  // The larger of the two counts is taken, so an empty report does not hide candidates that the
  // peer has already counted: 0 in the report and 4 gathered gives 4.
  d.local_candidate_count = std::max(walk.local_candidates, reachability.local_candidates_gathered);
  d.remote_candidate_count = std::max(walk.remote_candidates, peer.remote_ice_total);
  d.transport_bytes_sent = walk.transport_sent;
  d.transport_bytes_received = walk.transport_received;
  d.outbound_rtp_bytes_sent = walk.outbound_bytes;
  d.outbound_rtp_packets_sent = walk.outbound_packets;

  // These point into `walk.candidates`, which stays unchanged until the record is returned. They
  // remain null when no pair is selected or the report lacks the candidate.
  const CandidateDescription* selected_local = nullptr;
  const CandidateDescription* selected_remote = nullptr;
  if (walk.selected) {
    const auto& pair = *walk.selected;
    SelectedCandidatePairStats out;
    out.state = pair.state.value_or("");
    out.nominated = pair.nominated.value_or(false);
    out.packets_sent = pair.packets_sent.value_or(0);
    out.packets_received = pair.packets_received.value_or(0);
    out.bytes_sent = pair.bytes_sent.value_or(0);
    out.bytes_received = pair.bytes_received.value_or(0);
    if (pair.current_round_trip_time_s) out.current_round_trip_time_ms = *pair.current_round_trip_time_s * 1000.0;
    // A bitrate of 0 or less is treated as no estimate and left out.
    if (pair.available_outgoing_bitrate && *pair.available_outgoing_bitrate > 0)
      out.available_outgoing_bitrate = pair.available_outgoing_bitrate;
    if (pair.available_incoming_bitrate && *pair.available_incoming_bitrate > 0)
      out.available_incoming_bitrate = pair.available_incoming_bitrate;
    d.selected_candidate_pair = std::move(out);
    if (auto c = walk.candidates.find(pair.local_candidate_id); c != walk.candidates.end()) selected_local = &c->second;
    if (auto c = walk.candidates.find(pair.remote_candidate_id); c != walk.candidates.end())
      selected_remote = &c->second;
  }
  // Without this capability the fields keep their defaults, since a missing pair would prove
  // nothing. `walk.selected` implies nomination, so both fields take the same value.
  if (caps.selected_pair) {
    reachability.selected_candidate_pair_present = walk.selected != nullptr;
    reachability.selected_candidate_pair_nominated = walk.selected != nullptr;
  }
  if (selected_local)
    reachability.selected_local_candidate_type = normalized_candidate_type(selected_local->candidate_type);
  if (selected_remote)
    reachability.selected_remote_candidate_type = normalized_candidate_type(selected_remote->candidate_type);
  d.local_offer_candidate_type_counts = peer.local_offer_candidate_type_counts;

  // Where pairs cannot be read, the ICE state decides: connected or completed is taken to mean
  // that a pair is in use.
  const bool pair_selected = caps.selected_pair ? walk.selected != nullptr : ice_has_pair(ice);
  auto key_of = [&](const CandidateDescription* c) -> std::optional<std::string> {
    if (!c) return std::nullopt;
    // The ledger's key is preferred because it can hold the foundation and the mid; the key made
    // from the statistics is the fallback when no entry matches.
    return ledger_key(ledgers, *c).value_or(c->key);
  };
  d.connectivity_explanation =
      explain_connectivity({ledgers.forwarded, ledgers.signaled, ledgers.applied, pair_selected, walk.outbound_bytes,
                            walk.outbound_packets, key_of(selected_local), key_of(selected_remote)});
  d.candidate_reachability_summary = std::move(reachability);
  d.frames_attempted_to_write = peer.frames_attempted_to_write;
  d.frames_dropped_before_send_ready = peer.frames_dropped_before_send_ready;
  d.last_send_block_reason = peer.last_send_block_reason;

  auto diagnosis = diagnose_transport({peer.remote_description_set, pc, ice, d.pending_remote_ice_count,
                                       ledgers.applied, pair_selected, walk.transport_sent, walk.transport_received,
                                       walk.outbound_bytes, walk.outbound_packets});
  // These details are appended after the verdict is chosen and do not affect it. A transport
  // selection that has not succeeded yet can print true here beside the verdict
  // no_selected_candidate_pair.
  diagnosis.reason += fmt::format("; transportSelectedPairPresent={}", selected_ids.has_value());
  if (const auto* best = highest_ranking_pair(walk))
    diagnosis.reason += "; " + pair_description(*best, walk, ledgers, now);
  d.transport_diagnosis_verdict = std::move(diagnosis.verdict);
  d.transport_diagnosis_reason = std::move(diagnosis.reason);

  // Timeline: the first rebuild that sees a selected pair stamps it.
  const auto timeline = peer.timeline->copy();
  // A stamp already in the timeline is taken over first, so the current time is used only when
  // neither place has one. The new stamp goes to both, and later rebuilds leave it alone.
  if (!peer.selected_candidate_pair_observed_at_ms)
    peer.selected_candidate_pair_observed_at_ms = timeline.selected_candidate_pair_observed_at_ms;
  if (!peer.selected_candidate_pair_observed_at_ms && walk.selected) {
    peer.selected_candidate_pair_observed_at_ms = now;
    peer.timeline->with([&](PeerTimeline& t) { t.selected_candidate_pair_observed_at_ms = now; });
  }
  if (timeline.answer_applied_at_ms) peer.answer_applied_at_ms = timeline.answer_applied_at_ms;
  if (timeline.remote_ice_drain_completed_at_ms)
    peer.remote_ice_drain_completed_at_ms = timeline.remote_ice_drain_completed_at_ms;
  d.answer_applied_at_ms = peer.answer_applied_at_ms;
  d.remote_ice_drain_completed_at_ms = peer.remote_ice_drain_completed_at_ms;
  d.selected_candidate_pair_observed_at_ms = peer.selected_candidate_pair_observed_at_ms;
  // The timeline's time wins over the peer's here too, but it is not written back to the peer.
  d.ice_connection_state_changed_at_ms = timeline.ice_connection_state_changed_at_ms
                                             ? timeline.ice_connection_state_changed_at_ms
                                             : peer.ice_connection_state_changed_at_ms;
  d.connection_state_changed_at_ms = timeline.connection_state_changed_at_ms ? timeline.connection_state_changed_at_ms
                                                                             : peer.connection_state_changed_at_ms;
  d.last_stats_collected_at_ms = now;
  const auto drops = connection->drop_counters();
  d.send_queue_drops = drops.send_queue_drops;
  d.bus_errors = drops.bus_errors;
  co_return d;
}

}  // namespace

// Equal non-empty statistics ids settle the match. Otherwise address, port and protocol must all
// be present and equal, so two candidates that both lack a port do not match. Ledger entries have
// no statistics id and depend on this second test. The candidate type is not compared.
bool candidate_matches(const CandidateDescription& a, const CandidateDescription& b) {
  if (!a.stats_id.empty() && a.stats_id == b.stats_id) return true;
  return a.address && a.port && a.protocol && b.address && b.port && b.protocol && *a.address == *b.address &&
         *a.port == *b.port && *a.protocol == *b.protocol;
}

std::optional<rtc::CandidatePairIds> selected_candidate_pair_ids(const rtc::PeerConnection& connection) {
  return connection.selected_candidate_pair();
}

// The comparison is exact, so "Host" becomes "unknown", as does an absent type; this keeps the
// counters to five names.
std::string normalized_candidate_type(const std::optional<std::string>& type) {
  if (type && (*type == "host" || *type == "srflx" || *type == "prflx" || *type == "relay")) return *type;
  return "unknown";
}

std::string diagnostics_state_name(rtc::PeerConnectionState state) {
  const auto name = rtc::state_name(state);
  return name == "Unspecified" ? std::string(name) : ascii_lower(name);
}

std::string diagnostics_state_name(rtc::IceConnectionState state) {
  const auto name = rtc::state_name(state);
  return name == "Unspecified" ? std::string(name) : ascii_lower(name);
}

// Gives "Unspecified" its capital so that the signaling state reads like the two other kinds.
std::string diagnostics_state_name(rtc::SignalingState state) {
  const auto name = standard_state_name(state);
  return name == "unspecified" ? "Unspecified" : name;
}

// The first check that applies is the verdict, so each later one may rely on the earlier ones
// having passed. With the answer applied, healthy states, 2 candidates pending and no pair, the
// verdict is remote_ice_not_drained, not no_selected_candidate_pair.
TransportDiagnosis diagnose_transport(const TransportDiagnosisInputs& in) {
  using Pc = rtc::PeerConnectionState;
  using Ice = rtc::IceConnectionState;
  if (!in.remote_description_set) return {"answer_not_applied", "remote answer has not been applied on native sender"};
  if (in.connection_state == Pc::failed || in.connection_state == Pc::disconnected || in.ice_state == Ice::failed ||
      in.ice_state == Ice::disconnected || in.ice_state == Ice::closed)
    return {"ice_failed_or_disconnected",
            fmt::format("peer connection is not healthy (pc_state={}, ice_state={})",
                        diagnostics_state_name(in.connection_state), diagnostics_state_name(in.ice_state))};
  if (in.pending_remote_ice > 0)
    return {"remote_ice_not_drained",
            fmt::format("remote ICE candidates are still pending drain (pending={}, applied={})", in.pending_remote_ice,
                        in.applied_remote_ice)};
  if (!in.pair_selected) return {"no_selected_candidate_pair", "no selected candidate pair observed in native stats"};
  // Only with transport figures from the engine: absent bytes are not zero bytes.
  if (in.transport_bytes_sent && in.transport_bytes_received && *in.transport_bytes_sent == 0 &&
      *in.transport_bytes_received == 0)
    return {"selected_pair_nominated_but_no_transport_bytes",
            "nominated candidate pair exists but transport-level bytes remain at zero; candidate-pair counters are "
            "unavailable dependency stubs in peerkit-ice 0.17.1"};
  // Both must be 0, so either figure above 0 counts as egress. Absent transport figures also reach
  // this check and are printed as "-".
  if (in.outbound_rtp_bytes == 0 && in.outbound_rtp_packets == 0)
    return {
        "transport_ready_no_rtp",
        fmt::format("transport is carrying bytes without outbound RTP yet (transport_sent={}, transport_received={})",
                    or_dash(in.transport_bytes_sent), or_dash(in.transport_bytes_received))};
  return {"rtp_egress_active", fmt::format("outbound RTP egress is active (packets={}, bytes={})",
                                           in.outbound_rtp_packets, in.outbound_rtp_bytes)};
}

// Names the first missing step on the way from forwarded local candidates to outbound RTP, with
// the stage it belongs to. With 3 forwarded, 2 signaled and 0 applied the result is
// remote_candidates_signaled_but_not_applied, whatever the later figures say.
ConnectivityExplanation explain_connectivity(const ConnectivityInputs& in) {
  if (in.forwarded_local == 0)
    return {"no_local_candidates_forwarded", "local-candidate-forwarding",
            "no teacher-share sender local ICE candidate was forwarded to signaling"};
  if (in.signaled_remote == 0)
    return {"remote_candidates_not_signaled", "remote-candidate-signaling",
            "no student remote ICE candidate was signaled into native teacher-share sender"};
  if (in.applied_remote == 0)
    return {"remote_candidates_signaled_but_not_applied", "remote-candidate-apply",
            "student remote ICE candidates were signaled but none reached native addIceCandidate success"};
  if (!in.pair_selected)
    return {"candidates_present_but_no_selected_pair", "selected-candidate-pair",
            "local and remote candidate ledgers are populated but native stats still report no selected candidate "
            "pair"};
  // Either key may be absent: the ICE state can vouch for a pair without the statistics naming its
  // candidates.
  const auto local = text::debug_form(in.local_key);
  const auto remote = text::debug_form(in.remote_key);
  if (in.outbound_rtp_bytes > 0 || in.outbound_rtp_packets > 0)
    return {
        "selected_pair_established", "selected-candidate-pair",
        fmt::format("selected candidate pair is established and matched to localKey={}, remoteKey={}", local, remote)};
  return {
      "selected_pair_without_rtp_egress", "rtp-egress",
      fmt::format("selected candidate pair exists (localKey={}, remoteKey={}) but outbound RTP egress is still zero",
                  local, remote)};
}

async::Task<> rebuild_peer_diagnostics(BroadcastSessionState& state) {
  // Clean records need only fresh counters and no wait for the engine. An empty list is built
  // again even when it is clean.
  if (!state.peer_diagnostics_dirty && !state.stats.peer_diagnostics.empty()) {
    refresh_peer_counters(state);
    co_return;
  }
  const auto caps = capabilities_of(state);
  // The ids are copied first because a peer may leave during a wait, which could invalidate an
  // iterator over the map.
  std::vector<std::string> peer_ids;
  for (const auto& entry : state.peers) peer_ids.push_back(entry.first);
  std::vector<BroadcastPeerDiagnostics> records;
  std::uint64_t bytes_sent = 0;
  for (const auto& peer_id : peer_ids) {
    auto build = build_record(state, peer_id, caps);
    auto record = co_await std::move(build);
    // The peer left or changed its connection during the wait; it gets no record and adds nothing
    // to the sum.
    if (!record) continue;
    saturating_add(bytes_sent, record->transport_bytes_sent.value_or(0));
    records.push_back(std::move(*record));
  }
  // Replaced only after the last wait, so until then the previous list stays in place, not a
  // partial one.
  state.stats.peer_diagnostics = std::move(records);
  state.stats.transport_bytes_sent_sum = bytes_sent;
  state.peer_diagnostics_dirty = false;
  refresh_peer_counters(state);
}

}  // namespace tovanta::screenshare::broadcast
