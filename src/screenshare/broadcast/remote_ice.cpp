/*
 * Applies a viewer's remote description and remote ICE candidates to its peer connection,
 * whichever of them comes first. Candidates that arrive before the description wait in the peer's
 * queue; set_remote_description takes that queue and drains it, and later candidates go straight
 * to the connection. Both entry points hold the session lock from start to end, including across
 * their waits, which keeps the peer record and its queue stable. A ledger with its own lock
 * records what became of each candidate, and fingerprints of the ICE username fragment tell
 * candidates of the current answer from stale ones.
 */
#include "screenshare/broadcast/remote_ice.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/local_ice.h"
#include "screenshare/broadcast/peer_manager.h"
#include "screenshare/broadcast/transport_snapshot.h"

namespace tovanta::screenshare::broadcast {
namespace {

using namespace std::chrono_literals;

// Log filters must use this name, which is that of the peer manager and not of this file.
constexpr std::string_view kRemoteIceTarget = "Tovanta::screenshare::broadcast::peer_manager";
// The drain-begin log text in set_remote_description spells out the 2, so both have to change
// together.
constexpr int kDrainAttemptMax = 2;
// With two attempts a drain pauses at most once. The session lock stays held meanwhile, so a
// longer pause delays everyone waiting for the session.
constexpr auto kDrainRetryPause = 75ms;

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // The zero padding gives two digits per byte, so the 32 digest bytes make 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Uses the first ice-ufrag line only, wherever it stands in the SDP. No such line, or a blank
// value, gives nullopt, and ufrag_matches_answer then lets every candidate through.
std::optional<std::string> sdp_ufrag_fingerprint(std::string_view sdp) {
  std::size_t start = 0;
  // The equality matters for text ending in a newline: start then equals the size, the last line
  // is empty and the search ends through the break.
  while (start <= sdp.size()) {
    const auto end = sdp.find('\n', start);
    auto line = sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // SDP lines end in CRLF; a carriage return left in place would become part of the value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("a=ice-ufrag:")) return ice_ufrag_fingerprint(std::string(line.substr(12)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Needs both the connection and the ICE state to be up. The result only goes into a log line.
bool connected_gate_ready(const rtc::PeerConnection& connection) {
  const auto ice = connection.ice_connection_state();
  return connection.connection_state() == rtc::PeerConnectionState::connected &&
         (ice == rtc::IceConnectionState::connected || ice == rtc::IceConnectionState::completed);
}

// The wider gate, also for the log: it accepts a transport still on its way up. With the
// connection new and ICE checking this is true while connected_gate_ready is false.
bool bootstrap_gate_ready(const rtc::PeerConnection& connection) {
  const auto pc = connection.connection_state();
  const auto ice = connection.ice_connection_state();
  return (pc == rtc::PeerConnectionState::new_ || pc == rtc::PeerConnectionState::connecting ||
          pc == rtc::PeerConnectionState::connected) &&
         (ice == rtc::IceConnectionState::new_ || ice == rtc::IceConnectionState::checking ||
          ice == rtc::IceConnectionState::connected || ice == rtc::IceConnectionState::completed);
}

// ---- ledger marks (each under the ledger's lock)

RemoteIceLedgerEntry& entry_for(RemoteIceLedger& ledger, const CandidateSummary& summary) {
  // The lookup creates a missing entry, recognised by its empty key and then filled from the
  // summary. An existing summary is kept. The reference is for use inside the ledger's lock only.
  auto& entry = ledger.entries[summary.candidate_key];
  if (entry.summary.candidate_key.empty()) entry.summary = summary;
  return entry;
}

// The first mark a candidate gets. Signalling the same key again refreshes the details and the
// time but leaves signaled_count alone, so that figure counts distinct candidates.
void mark_signaled(Cell<RemoteIceLedger>& cell, const CandidateSummary& summary, const PendingRemoteIce& candidate,
                   std::uint64_t now) {
  cell.with([&](RemoteIceLedger& ledger) {
    auto& entry = ledger.entries[summary.candidate_key];
    entry.summary = summary;
    entry.sdp_mid = candidate.sdp_mid;
    entry.sdp_mline_index = candidate.sdp_mline_index;
    entry.username_fragment = candidate.username_fragment;
    if (!entry.signaled) saturating_add(ledger.signaled_count);
    entry.signaled = true;
    entry.signaled_at_ms = now;
  });
}

void mark_queued(Cell<RemoteIceLedger>& cell, const CandidateSummary& summary, std::uint64_t now) {
  cell.with([&](RemoteIceLedger& ledger) {
    auto& entry = entry_for(ledger, summary);
    // Both counts rise only the first time a key is queued; a repeat just renews the time.
    if (!entry.queued) {
      saturating_add(ledger.queued_count);
      saturating_add(ledger.pending_count);
    }
    entry.queued = true;
    entry.queued_at_ms = now;
    entry.queue_reason = "remote_description_pending";
  });
}

// The drain passes lower_pending as true because its candidates were counted as pending. A
// candidate applied directly never was, so lowering the count for it would hide one that still
// waits.
void mark_applied(Cell<RemoteIceLedger>& cell, const CandidateSummary& summary,
                  const std::optional<std::string>& username_fragment, std::uint64_t now, bool lower_pending) {
  cell.with([&](RemoteIceLedger& ledger) {
    auto& entry = entry_for(ledger, summary);
    if (!entry.applied) saturating_add(ledger.applied_count);
    entry.applied = true;
    entry.applied_at_ms = now;
    if (auto fingerprint = ice_ufrag_fingerprint(username_fragment)) {
      auto& set = ledger.applied_ufrag_fingerprints;
      // The list is kept sorted and free of duplicates; inserting at the upper bound preserves
      // that order.
      if (std::find(set.begin(), set.end(), *fingerprint) == set.end()) {
        set.insert(std::upper_bound(set.begin(), set.end(), *fingerprint), *fingerprint);
      }
    } else {
      saturating_add(ledger.applied_without_ufrag_count);
    }
    // The check stops the count at zero; it can already be there, since set_remote_description
    // sets it afresh.
    if (lower_pending && ledger.pending_count > 0) --ledger.pending_count;
  });
}

// Counts a candidate once however often it fails, while text and time follow the latest failure.
// The pending count stays, because the drain keeps a failed candidate for another try. A later
// success does not clear the flag, so an entry can show both.
void mark_apply_error(Cell<RemoteIceLedger>& cell, const CandidateSummary& summary, const std::string& error,
                      std::uint64_t now) {
  cell.with([&](RemoteIceLedger& ledger) {
    auto& entry = entry_for(ledger, summary);
    if (!entry.apply_error) saturating_add(ledger.apply_error_count);
    entry.apply_error = true;
    entry.apply_error_at_ms = now;
    entry.apply_error_text = error;
  });
}

// Stale candidates from the drain leave the pending count; those refused on arrival were never in
// it.
void mark_dropped(Cell<RemoteIceLedger>& cell, const CandidateSummary& summary, std::uint64_t now, bool lower_pending) {
  cell.with([&](RemoteIceLedger& ledger) {
    auto& entry = entry_for(ledger, summary);
    entry.dropped = true;
    entry.dropped_at_ms = now;
    entry.drop_reason = "stale_answer_generation";
    if (lower_pending && ledger.pending_count > 0) --ledger.pending_count;
  });
}

// Parameters are taken by value because the coroutine outlives the call expression. The callback
// holds a reference to the connection until the add has completed.
async::Task<Status> add_to_connection(std::shared_ptr<rtc::PeerConnection> connection, PendingRemoteIce candidate) {
  rtc::IceCandidateInit init{candidate.candidate, candidate.sdp_mid, candidate.sdp_mline_index,
                             candidate.username_fragment};
  auto task = rtc::await_completion<void>([connection, init = std::move(init)](rtc::Completion<void> done) {
    connection->add_remote_candidate(init, std::move(done));
  });
  co_return co_await std::move(task);
}

// The counts are of tries, not of candidates: one that fails in both attempts adds two to errors.
// What is in retained on return failed in the last attempt.
struct DrainOutcome {
  std::uint64_t applied = 0;
  std::uint64_t errors = 0;
  std::deque<PendingRemoteIce> retained;
};

// Offers the batch to the connection one candidate at a time, in order of arrival, and repeats
// only the failures. The caller must hold the session lock throughout, since state and peer are
// references used across the waits.
async::Task<DrainOutcome> drain_remote_ice(BroadcastSessionState& state, BroadcastPeer& peer,
                                           std::deque<PendingRemoteIce> batch) {
  DrainOutcome outcome;
  for (int attempt = 1;; ++attempt) {
    std::size_t index = 0;
    for (auto& entry : batch) {
      // Raised before any skip, so the batch size minus index is the number of entries behind this
      // one: 2 for the third of five.
      ++index;
      // A blank entry is neither applied nor retained, and leaves no mark in the ledger.
      if (is_blank(entry.candidate)) continue;
      const auto type = candidate_type_of(ascii_lower(entry.candidate));
      const auto summary = summarize_candidate(entry.candidate, entry.sdp_mid, entry.sdp_mline_index, type);
      // Checked here because the answer's fingerprint was not known when the candidate was queued.
      // A mismatch is final, so the entry is not retained for the retry.
      if (!ufrag_matches_answer(peer.remote_answer_ufrag_fingerprint, entry.username_fragment)) {
        mark_dropped(*peer.remote_ice_ledger, summary, state.now_ms(), true);
        log::warn(kRemoteIceTarget,
                  "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_DROPPED_STALE_GENERATION "
                  "reason=stale_answer_generation session={} peer={} attempt={} candidateType={}",
                  state.session_id, peer.peer_id, attempt, type);
        continue;
      }
      auto add = add_to_connection(peer.peer_connection, entry);
      auto added = co_await std::move(add);
      if (added) {
        ++outcome.applied;
        mark_applied(*peer.remote_ice_ledger, summary, entry.username_fragment, state.now_ms(), true);
        log::info(kRemoteIceTarget,
                  "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_APPLY_SUCCESS session={} peer={} "
                  "attempt={} candidateType={} candidateKey={} remainingAfterApply={}",
                  state.session_id, peer.peer_id, attempt, type, summary.candidate_key, batch.size() - index);
      } else {
        ++outcome.errors;
        mark_apply_error(*peer.remote_ice_ledger, summary, added.error(), state.now_ms());
        log::warn(kRemoteIceTarget,
                  "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_APPLY_ERROR session={} peer={} "
                  "attempt={} candidateType={} candidateKey={} error={}",
                  state.session_id, peer.peer_id, attempt, type, summary.candidate_key, added.error());
        outcome.retained.push_back(entry);
      }
    }
    // On the last attempt the failures stay in retained, from where the caller puts them back into
    // the peer's queue.
    if (outcome.retained.empty() || attempt == kDrainAttemptMax) break;
    co_await state.runtime->sleep_for(kDrainRetryPause);
    // Empties retained while refilling the batch, so the next round collects only its own
    // failures. Of three candidates with one failing at first, the second round tries one; if it
    // succeeds the outcome is three applied, one error and none retained.
    batch = std::exchange(outcome.retained, {});
  }
  co_return outcome;
}

}  // namespace

// The fragment is trimmed first, so surrounding whitespace cannot make two equal ones differ. The
// result is the prefix and the first 16 hex digits of the hash; a missing or blank fragment has no
// fingerprint.
std::optional<std::string> ice_ufrag_fingerprint(const std::optional<std::string>& username_fragment) {
  if (!username_fragment) return std::nullopt;
  const auto trimmed = trim_whitespace(*username_fragment);
  if (trimmed.empty()) return std::nullopt;
  return "sha256:" + sha256_hex(trimmed).substr(0, 16);
}

// Rejects only when both sides are known and differ. A candidate may come without a fragment, and
// an answer without a fingerprint gives nothing to compare with, so both cases pass.
bool ufrag_matches_answer(const std::optional<std::string>& answer_fingerprint,
                          const std::optional<std::string>& candidate_username_fragment) {
  const auto candidate = ice_ufrag_fingerprint(candidate_username_fragment);
  if (!answer_fingerprint || !candidate) return true;
  return *answer_fingerprint == *candidate;
}

std::string ledger_entry_line(const RemoteIceLedgerEntry& entry) {
  return fmt::format("type={} key={} signaled={} queued={} applied={} dropped={} queueReason={} dropReason={}",
                     entry.summary.candidate_type.empty() ? "-" : entry.summary.candidate_type,
                     entry.summary.candidate_key, entry.signaled, entry.queued, entry.applied, entry.dropped,
                     or_dash(entry.queue_reason), or_dash(entry.drop_reason));
}

Status check_sdp_syntax(std::string_view sdp) {
  if (!sdp.starts_with("v=")) return fail("SDP does not begin with a version line");
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < sdp.size()) {
    ++number;
    const auto end = sdp.find('\n', start);
    auto line = sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Type letters must be lowercase, with the equals sign directly behind; the value may be
    // empty.
    const bool type_letter = line.size() >= 2 && line[0] >= 'a' && line[0] <= 'z' && line[1] == '=';
    if (!line.empty() && !type_letter)
      return fail(fmt::format("SDP line {} is not of the form <type>=<value>", number));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

namespace {

// The engine's type of an "offer" or "answer" whose SDP is well formed.
Result<rtc::SdpType> remote_description_type(const std::string& sdp, const std::string& type) {
  // An offer is accepted too, and set_remote_description handles it just as an answer. Other types
  // are refused before the SDP is looked at.
  if (type != "offer" && type != "answer") return fail(fmt::format("Unsupported remote description type: {}", type));
  if (auto checked = check_sdp_syntax(sdp); !checked)
    return fail(fmt::format("Invalid native broadcast {} SDP: {}", type, checked.error()));
  return type == "offer" ? rtc::SdpType::offer : rtc::SdpType::answer;
}

// What the transport shows once the early remote candidates were drained, worst first.
std::string_view drain_verdict(std::size_t remaining, const PeerTransportSnapshot& snapshot,
                               const rtc::PeerConnection& connection) {
  const auto ice = connection.ice_connection_state();
  // Comes first, so candidates left over are reported even when a pair is already nominated.
  if (remaining > 0) return "pending_remote_ice_retained";
  if (snapshot.nominated_pair_present) return "selected_pair_nominated";
  // Asks the live connection, which may have selected a pair after the snapshot was taken.
  if (connection.selected_candidate_pair()) return "selected_pair_observed";
  if (ice == rtc::IceConnectionState::checking || ice == rtc::IceConnectionState::connected ||
      ice == rtc::IceConnectionState::completed)
    return "ice_progressing_without_selected_pair";
  return "no_transport_progress_after_drain";
}

// The answer is set: the peer counts as connected, and the candidates queued before it are taken for the drain.
std::deque<PendingRemoteIce> take_candidates_queued_for_answer(BroadcastSessionState& state, BroadcastPeer& peer,
                                                               const std::string& peer_id,
                                                               std::optional<std::string> fingerprint) {
  // Read once, so that the peer record and its timeline carry the same time.
  const auto now = state.now_ms();
  // From here on add_ice_candidate stops queueing. Setting the flag and taking the queue happen
  // under the same session lock, so no candidate can land in the queue between the two.
  peer.remote_description_set = true;
  peer.remote_answer_ufrag_fingerprint = std::move(fingerprint);
  peer.answer_applied_at_ms = now;
  peer.timeline->with([&](PeerTimeline& timeline) { timeline.answer_applied_at_ms = now; });
  peer.last_remote_signal_at_ms = now;
  state.peer_health.set_connected(peer_id, true);
  // Leaves the peer's queue empty and hands its content to the drain; keep_undrained_candidates
  // returns what is left.
  return std::exchange(peer.pending_remote_ice, {});
}

// Candidates the drain could not apply stay queued; with none left the drain counts as completed. Returns how many
// stay.
std::size_t keep_undrained_candidates(BroadcastSessionState& state, BroadcastPeer& peer,
                                      std::deque<PendingRemoteIce> retained) {
  const auto remaining = retained.size();
  // add_ice_candidate does not retry these; they are taken up again when another remote
  // description is applied.
  peer.pending_remote_ice = std::move(retained);
  const auto drained_at = state.now_ms();
  if (remaining == 0) {
    peer.remote_ice_drain_completed_at_ms = drained_at;
    peer.timeline->with([&](PeerTimeline& timeline) { timeline.remote_ice_drain_completed_at_ms = drained_at; });
  }
  peer.last_remote_signal_at_ms = drained_at;
  // Replaces the running count with the real queue length, which settles any difference the
  // separate marks have left.
  peer.remote_ice_ledger->with([&](RemoteIceLedger& ledger) { ledger.pending_count = remaining; });
  return remaining;
}

}  // namespace

// Validates and applies the description, then drains the queued candidates, judges the transport
// and replays the cached keyframe. Candidates the drain could not apply do not make the call fail;
// they show up in the log and in the queue.
async::Task<Status> set_remote_description(LockedSessionState& shared, std::string peer_id, std::string sdp,
                                           std::string type) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  auto& state = *lock;
  auto found = state.peers.find(peer_id);
  if (found == state.peers.end()) co_return fail(fmt::format("Broadcast peer {} not found", peer_id));
  const auto fingerprint = sdp_ufrag_fingerprint(sdp);
  const auto sdp_type = remote_description_type(sdp, type);
  if (!sdp_type) co_return fail(sdp_type.error());

  // An own reference keeps the connection alive across the waits.
  auto connection = found->second.peer_connection;
  auto apply = rtc::await_completion<void>(
      [connection, description = rtc::SessionDescription{*sdp_type, sdp}](rtc::Completion<void> done) {
        connection->set_remote_description(description, std::move(done));
      });
  auto applied = co_await std::move(apply);
  // Nothing of the peer has changed yet: the flag and the queued candidates are as before, so a
  // further description can still be tried.
  if (!applied) co_return fail(fmt::format("Failed to apply native broadcast remote description: {}", applied.error()));

  // Looked up anew after the wait; if the peer is gone, the call ends before any of the answer's
  // state is written.
  found = state.peers.find(peer_id);
  if (found == state.peers.end())
    co_return fail(fmt::format("Broadcast peer {} disappeared during remote description", peer_id));
  auto& peer = found->second;
  auto taken = take_candidates_queued_for_answer(state, peer, peer_id, fingerprint);
  // Leaves out blank entries, which the drain skips as well.
  const auto pending = static_cast<std::uint64_t>(std::count_if(
      taken.begin(), taken.end(), [](const PendingRemoteIce& entry) { return !is_blank(entry.candidate); }));
  // queued_count is raised to the number taken but never lowered: 2 with three pending becomes 3,
  // while 5 stays 5. The figures are copied out so that logging happens outside the ledger's lock.
  const auto figures = peer.remote_ice_ledger->with([&](RemoteIceLedger& ledger) {
    ledger.queued_count = std::max(ledger.queued_count, pending);
    ledger.pending_count = pending;
    return std::array<std::uint64_t, 4>{ledger.signaled_count, ledger.queued_count, ledger.applied_count,
                                        ledger.apply_error_count};
  });
  log::info(kRemoteIceTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_DESCRIPTION_APPLIED session={} peer={} type={} "
            "pendingRemoteIce={} remoteIceReceived={} remoteIceQueued={} remoteIceApplied={} remoteIceApplyErrors={} "
            "cachedJoinFrame={} pcState={} iceState={} connectedGateReady={} bootstrapGateReady={}",
            state.session_id, peer_id, type, pending, figures[0], figures[1], figures[2], figures[3],
            state.cached_keyframe.has_value(), standard_state_name(connection->connection_state()),
            standard_state_name(connection->ice_connection_state()), connected_gate_ready(*connection),
            bootstrap_gate_ready(*connection));
  log::info(kRemoteIceTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_BEGIN session={} peer={} pendingRemoteIce={} "
            "drainAttemptMax=2 pcState={} iceState={}",
            state.session_id, peer_id, pending, standard_state_name(connection->connection_state()),
            standard_state_name(connection->ice_connection_state()));

  auto drain = drain_remote_ice(state, peer, std::move(taken));
  auto outcome = co_await std::move(drain);

  // Must come before the verdict, which needs the number of candidates left over.
  const auto remaining = keep_undrained_candidates(state, peer, std::move(outcome.retained));

  // Taken after the drain, so the verdict reflects what the applied candidates have brought about.
  auto snapshot_task = take_peer_transport_snapshot(connection, peer.local_ice_ledger, peer.remote_ice_ledger);
  const auto snapshot = co_await std::move(snapshot_task);
  const std::string_view verdict = drain_verdict(remaining, snapshot, *connection);
  log::info(kRemoteIceTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DRAIN_COMPLETE session={} peer={} attempted={} "
            "applied={} errors={} remainingPending={} verdict={} pcState={} iceState={} signalingState={} "
            "selectedPairPresent={} nominatedPairPresent={} transportBytesSent={} transportBytesReceived={} "
            "packetsSent={}",
            state.session_id, peer_id, pending, outcome.applied, outcome.errors, remaining, verdict, snapshot.pc_state,
            snapshot.ice_state, snapshot.signaling_state, snapshot.selected_pair_present,
            snapshot.nominated_pair_present, snapshot.transport_bytes_sent, snapshot.transport_bytes_received,
            snapshot.packets_sent);

  // Requested for this peer alone, and only after its early candidates have been offered to the
  // connection.
  replay_cached_keyframe(state, {peer_id}, "late_join");
  state.peer_diagnostics_dirty = true;
  co_return Status{};
}

namespace {

// A candidate that is not handed to the connection now: the end-of-candidates marker, one that came before the
// remote description (queued for the drain), or one of an older answer's generation (dropped). False when the
// candidate is to be applied.
bool settle_unapplied_candidate(BroadcastSessionState& state, BroadcastPeer& peer, const std::string& peer_id,
                                const PendingRemoteIce& entry, const CandidateSummary& summary, const std::string& type,
                                std::uint64_t now) {
  const auto& connection = peer.peer_connection;
  // Has to be the first check: a blank marker would otherwise be queued like a candidate. It is
  // logged but not passed to the connection.
  if (is_blank(entry.candidate)) {
    log::info(kRemoteIceTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_EMPTY session={} peer={} remoteIceTotal={} "
              "remoteDescriptionSet={}",
              state.session_id, peer_id, peer.remote_ice_total, peer.remote_description_set);
    return true;
  }
  if (!peer.remote_description_set) {
    // Queued before the log line is written, so queuedCount includes this candidate. Its
    // generation is checked later, by the drain.
    peer.pending_remote_ice.push_back(entry);
    mark_queued(*peer.remote_ice_ledger, summary, now);
    log::info(kRemoteIceTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_QUEUED session={} peer={} candidateType={} "
              "candidateKey={} remoteIceTotal={} queuedCount={} remoteDescriptionSet={} pcState={} iceState={}",
              state.session_id, peer_id, type, summary.candidate_key, peer.remote_ice_total,
              peer.pending_remote_ice.size(), peer.remote_description_set,
              standard_state_name(connection->connection_state()),
              standard_state_name(connection->ice_connection_state()));
    state.peer_diagnostics_dirty = true;
    return true;
  }
  if (!ufrag_matches_answer(peer.remote_answer_ufrag_fingerprint, entry.username_fragment)) {
    mark_dropped(*peer.remote_ice_ledger, summary, now, false);
    log::warn(kRemoteIceTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_DROPPED_STALE_GENERATION "
              "reason=stale_answer_generation session={} peer={} candidateType={}",
              state.session_id, peer_id, type);
    state.peer_diagnostics_dirty = true;
    // The caller reports success for a stale candidate: dropping it is an expected outcome, not an
    // error for the sender.
    return true;
  }
  return false;
}

// A candidate the connection took: the ledger marks it, and the ledger's counts and entries are logged.
void record_applied_candidate(BroadcastSessionState& state, BroadcastPeer& peer, const std::string& peer_id,
                              const CandidateSummary& summary, const std::string& type,
                              const std::optional<std::string>& username_fragment) {
  const auto& connection = peer.peer_connection;
  mark_applied(*peer.remote_ice_ledger, summary, username_fragment, state.now_ms(), false);
  // Normally zero here, but candidates a drain could not apply may still be waiting, and the
  // pending count must keep showing them.
  const auto queue_length = peer.pending_remote_ice.size();
  const auto [figures, lines] = peer.remote_ice_ledger->with([&](RemoteIceLedger& ledger) {
    ledger.pending_count = queue_length;
    std::vector<std::string> entries;
    // The lines are built under the ledger's lock, because the entries may not be read outside it;
    // only the finished strings leave.
    for (const auto& [key, ledger_entry] : ledger.entries) entries.push_back(ledger_entry_line(ledger_entry));
    return std::pair{std::array<std::uint64_t, 4>{ledger.signaled_count, ledger.queued_count, ledger.applied_count,
                                                  ledger.apply_error_count},
                     std::move(entries)};
  });
  log::debug(kRemoteIceTarget,
             "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_APPLIED session={} peer={} candidateType={} "
             "candidateKey={} remoteIceReceived={} remoteIceQueued={} remoteIceApplied={} remoteIceApplyErrors={} "
             "pendingRemoteIce={} pcState={} iceState={}",
             state.session_id, peer_id, type, summary.candidate_key, figures[0], figures[1], figures[2], figures[3],
             queue_length, standard_state_name(connection->connection_state()),
             standard_state_name(connection->ice_connection_state()));
  log::info(kRemoteIceTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_LEDGER session={} peer={} entries={}",
            state.session_id, peer_id, text::debug_form(lines));
  state.peer_diagnostics_dirty = true;
}

}  // namespace

// Returns success for a candidate that was applied, queued, dropped as stale or blank; it fails
// for an unknown peer or when the connection refuses the candidate. A call made while
// set_remote_description runs waits for the session lock, so it finds the description set and the
// drain finished.
async::Task<Status> add_ice_candidate(LockedSessionState& shared, std::string peer_id, std::string candidate,
                                      std::optional<std::string> sdp_mid, std::optional<std::uint16_t> sdp_mline_index,
                                      std::optional<std::string> username_fragment) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  auto& state = *lock;
  const auto type = candidate_type_of(ascii_lower(candidate));
  auto found = state.peers.find(peer_id);
  if (found == state.peers.end()) co_return fail(fmt::format("Broadcast peer {} not found", peer_id));
  auto& peer = found->second;
  const auto now = state.now_ms();
  // Counts each call for a known peer, blank markers and repeats included. The same candidate sent
  // twice gives 2 here but 1 in the ledger's signaled_count.
  saturating_add(peer.remote_ice_total);
  peer.last_remote_signal_at_ms = now;

  const PendingRemoteIce entry{candidate, sdp_mid, sdp_mline_index, username_fragment};
  const auto summary = summarize_candidate(candidate, sdp_mid, sdp_mline_index, type);
  const bool ufrag_present = username_fragment && !username_fragment->empty();
  log::info(kRemoteIceTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_SIGNALLED session={} peer={} candidateType={} "
            "candidateKey={} sdpMid={} sdpMLineIndex={} usernameFragmentPresent={} ip={} port={} relatedAddress={} "
            "relatedPort={} candidate={}",
            state.session_id, peer_id, type, summary.candidate_key, or_dash(sdp_mid), or_dash(sdp_mline_index),
            ufrag_present, or_dash(summary.address), or_dash(summary.port), or_dash(summary.related_address),
            or_dash(summary.related_port), candidate);
  // Comes before the candidate is settled, so the later marks find an entry that already has its
  // summary, mid, line index and fragment.
  mark_signaled(*peer.remote_ice_ledger, summary, entry, now);

  auto connection = peer.peer_connection;
  if (settle_unapplied_candidate(state, peer, peer_id, entry, summary, type, now)) co_return Status{};

  auto add = add_to_connection(connection, entry);
  auto added = co_await std::move(add);
  // The session lock was held throughout, so the peer record is still the one found above.
  if (!added) {
    // Not queued for another try, unlike a failure in the drain: the error goes back to the
    // caller.
    mark_apply_error(*peer.remote_ice_ledger, summary, added.error(), state.now_ms());
    log::warn(kRemoteIceTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOTE_ICE_APPLY_FAILED session={} peer={} candidateType={} "
              "candidateKey={} error={}",
              state.session_id, peer_id, type, summary.candidate_key, added.error());
    co_return fail(fmt::format("Failed to add native broadcast ICE candidate: {}", added.error()));
  }
  record_applied_candidate(state, peer, peer_id, summary, type, username_fragment);
  co_return Status{};
}

}  // namespace tovanta::screenshare::broadcast
