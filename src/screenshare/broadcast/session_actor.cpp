/*
 * Carries out the requests of one broadcast session in turn. A handle method creates a one-shot
 * pair, puts the sending half into a request, passes it to the channel through ask and waits on
 * the other half. The actor loop picks a handler by request type and awaits it before taking the
 * next request, except for peer creation, which it spawns as a separate task. That task and the
 * handlers share the session state, so the handlers take its lock first. Shutdown tears the peers
 * down one by one, closes the channel and then replies.
 */
#include "screenshare/broadcast/session_actor.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/log.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/diagnostics.h"
#include "screenshare/broadcast/peer_manager.h"
#include "screenshare/broadcast/remote_ice.h"

namespace tovanta::screenshare::broadcast {
namespace {

constexpr std::string_view kSessionActorTarget = "Tovanta::screenshare::broadcast::peer_manager";
// An unforced refresh sooner than this after the last completed one returns without sampling.
constexpr std::uint64_t kTransportSummaryIntervalMs = 15000;
// From this gap on, live frames count as stalled and a keyframe request may replay the cached
// keyframe.
constexpr std::uint64_t kLiveFrameGapMs = 1000;

std::string closed_text(const std::string& session_id) {
  return fmt::format("Broadcast session actor channel closed for session {}", session_id);
}

// Tells a request that was accepted but lost its reply sender from one the channel never took,
// which gets closed_text.
std::string dropped_text(std::string_view request, const std::string& session_id) {
  return fmt::format("Broadcast {} response dropped for session {}", request, session_id);
}

// Sends one request and waits for its reply.
template <class Reply, class Request>
async::Task<Result<Reply>> ask(async::Sender<BroadcastSessionRequest>& requests, const std::string& session_id,
                               std::string_view name, Request request, async::OneShotReceiver<Reply> reply) {
  // Any outcome other than sent is reported as a closed channel. The requests and session_id
  // parameters are references held across the wait below, so the handle that owns them must
  // outlive this task.
  if (requests.try_send(BroadcastSessionRequest(std::move(request))) != async::TrySend::sent)
    co_return fail(closed_text(session_id));
  auto answer = co_await reply.receive();
  // An empty answer means the sending half was destroyed without a send, as happens to requests
  // still queued when the actor stops.
  if (!answer) co_return fail(dropped_text(name, session_id));
  co_return std::move(*answer);
}

// Folds two layers of failure into one: the outer error says the actor could not be reached or did
// not answer, the inner one is the operation's own. Callers get whichever occurred.
template <class T>
Result<T> flatten(Result<Result<T>> nested) {
  if (!nested) return fail(std::move(nested.error()));
  return std::move(*nested);
}

// The same folding for replies that carry a status and no value.
Status flatten_status(Result<Status> nested) {
  if (!nested) return fail(std::move(nested.error()));
  return std::move(*nested);
}

// ---- handlers

async::Task<> handle_remove_peer(LockedSessionState& shared, RemovePeerRequest request) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  // Removing an unknown peer, or one whose instance no longer matches only_instance_id, yields
  // nothing here and is still answered with success, so a removal can be repeated.
  auto removed = take_broadcast_peer(*lock, request.peer_id, request.only_instance_id);
  // The teardown waits for the stack, on the blocking pool, while the actor still holds the session lock.
  if (removed) {
    auto teardown = shutdown_peer_runtime_off_worker(*lock->runtime, std::move(*removed));
    co_await std::move(teardown);
  }
  std::move(request.reply).send(Status{});
}

// Asks for a fresh keyframe in every case, then decides whether the cached one should also be
// replayed. The replay serves a stalled source: with live frames flowing, or with no peer able to
// receive, it is skipped and the request still succeeds.
async::Task<> handle_request_keyframe(LockedSessionState& shared, RequestKeyframeRequest request) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  request_join_keyframe(*lock);
  const std::string reason = "request_keyframe";
  const auto now = lock->now_ms();
  // A clock reading earlier than the last frame counts as a gap of 0 instead of wrapping round the
  // unsigned subtraction. With the last frame at 5000, a request at 5999 has a gap of 999 and
  // skips the replay, while one at 6000 has a gap of 1000 and goes on. No live frame yet also goes
  // on.
  if (lock->last_live_frame_at_ms &&
      (now >= *lock->last_live_frame_at_ms ? now - *lock->last_live_frame_at_ms : 0) < kLiveFrameGapMs) {
    const auto gap = now >= *lock->last_live_frame_at_ms ? now - *lock->last_live_frame_at_ms : 0;
    log::info(kSessionActorTarget,
              "[NativeBroadcast] Cached keyframe replay skipped: live frames flowing session={} reason={} "
              "liveGapMs={}",
              lock->session_id, reason, gap);
  } else {
    std::vector<std::string> targets;
    for (const auto& [peer_id, peer] : lock->peers) {
      // A target needs its remote description set, its peer connection connected and its ICE state
      // connected or completed; peers still negotiating are passed over.
      if (!peer.remote_description_set) continue;
      const auto ice = peer.peer_connection->ice_connection_state();
      if (peer.peer_connection->connection_state() == rtc::PeerConnectionState::connected &&
          (ice == rtc::IceConnectionState::connected || ice == rtc::IceConnectionState::completed))
        targets.push_back(peer_id);
    }
    if (targets.empty()) {
      log::info(kSessionActorTarget,
                "[NativeBroadcast] Cached keyframe replay skipped: no connected peers session={} reason={}",
                lock->session_id, reason);
    } else {
      replay_cached_keyframe(*lock, targets, reason);
    }
  }
  std::move(request.reply).send(Status{});
}

async::Task<> handle_set_quality_preset(LockedSessionState& shared, SetQualityPresetRequest request) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  // The preset is stored in the session and in its statistics before update_quality_preset runs,
  // so that call already sees the new value. The text is not checked here.
  lock->quality_intent = request.preset;
  lock->stats.quality_intent = request.preset;
  update_quality_preset(*lock);
  std::move(request.reply).send(Status{});
}

async::Task<> handle_collect_summary(LockedSessionState& shared, CollectSummaryRequest request) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  // Forced, so the 15000 ms interval does not apply and the reply carries figures sampled for this
  // request. The lock stays held while the peers' reports are awaited.
  auto refresh = refresh_transport_summary(*lock, true);
  co_await std::move(refresh);
  refresh_peer_counters(*lock);
  // The lock wait figures are kept on the session itself and reach the statistics here, just
  // before the copy is sent.
  lock->stats.lock_wait_count = lock->lock_wait_count;
  lock->stats.lock_wait_ms_sum = lock->lock_wait_ms_sum;
  lock->stats.lock_wait_ms_max = lock->lock_wait_ms_max;
  std::move(request.reply).send(BroadcastStatsCopy{lock->stats, "sample"});
}

async::Task<> handle_collect_diagnostics(LockedSessionState& shared, CollectDiagnosticsRequest request) {
  auto lock_task = lock_session_state(shared);
  auto lock = co_await std::move(lock_task);
  // The rebuild finishes before the statistics are copied, and both happen under the same lock.
  auto rebuild = rebuild_peer_diagnostics(*lock);
  co_await std::move(rebuild);
  std::move(request.reply).send(BroadcastStatsCopy{lock->stats, "sample"});
}

// Removes the peers present at the start. It sends no reply, because the actor also runs it when
// there is no shutdown request to answer.
async::Task<> handle_shutdown(LockedSessionState& shared) {
  std::vector<std::string> peer_ids;
  {
    auto lock_task = lock_session_state(shared);
    auto lock = co_await std::move(lock_task);
    // The ids are copied so that they stay valid after this scope releases the lock.
    for (const auto& entry : lock->peers) peer_ids.push_back(entry.first);
  }
  for (const auto& peer_id : peer_ids) {
    // The lock is taken anew for each peer, so other users of the state can get in between two
    // teardowns. A peer that has gone by then is simply not found.
    auto lock_task = lock_session_state(shared);
    auto lock = co_await std::move(lock_task);
    auto removed = take_broadcast_peer(*lock, peer_id, std::nullopt);
    if (removed) {
      auto teardown = shutdown_peer_runtime_off_worker(*lock->runtime, std::move(*removed));
      co_await std::move(teardown);
    }
  }
}

}  // namespace

// ---- handle

BroadcastSessionHandle::BroadcastSessionHandle(std::string session_id, std::shared_ptr<LockedSessionState> state,
                                               async::Sender<BroadcastSessionRequest> requests)
    : session_id_(std::move(session_id)), state_(std::move(state)), requests_(std::move(requests)) {}

// The reply sender travels with the request into the handshake task, so this call waits for the
// handshake while the actor goes on serving others.
async::Task<Result<BroadcastCreatePeerResult>> BroadcastSessionHandle::create_peer(
    std::string peer_id, LocalIceEmitter local_ice_emitter, PeerStateEmitter peer_state_emitter) {
  auto [tx, rx] = async::make_oneshot<Result<BroadcastCreatePeerResult>>();
  CreatePeerRequest request{std::move(peer_id), std::move(local_ice_emitter), std::move(peer_state_emitter),
                            std::move(tx)};
  auto task = ask(requests_, session_id_, "create_peer", std::move(request), std::move(rx));
  co_return flatten(co_await std::move(task));
}

// Without only_instance_id the peer is removed whatever its instance; with it, a newer peer under
// the same id is left alone.
async::Task<Status> BroadcastSessionHandle::remove_peer(std::string peer_id,
                                                        std::optional<std::string> only_instance_id) {
  auto [tx, rx] = async::make_oneshot<Status>();
  RemovePeerRequest request{std::move(peer_id), std::move(only_instance_id), std::move(tx)};
  auto task = ask(requests_, session_id_, "remove_peer", std::move(request), std::move(rx));
  co_return flatten_status(co_await std::move(task));
}

async::Task<Status> BroadcastSessionHandle::set_remote_description(std::string peer_id, std::string sdp,
                                                                   std::string type) {
  auto [tx, rx] = async::make_oneshot<Status>();
  SetRemoteDescriptionRequest request{std::move(peer_id), std::move(sdp), std::move(type), std::move(tx)};
  auto task = ask(requests_, session_id_, "set_remote_description", std::move(request), std::move(rx));
  co_return flatten_status(co_await std::move(task));
}

async::Task<Status> BroadcastSessionHandle::add_ice_candidate(std::string peer_id, std::string candidate,
                                                              std::optional<std::string> sdp_mid,
                                                              std::optional<std::uint16_t> sdp_mline_index,
                                                              std::optional<std::string> username_fragment) {
  auto [tx, rx] = async::make_oneshot<Status>();
  AddIceCandidateRequest request{std::move(peer_id), std::move(candidate),         std::move(sdp_mid),
                                 sdp_mline_index,    std::move(username_fragment), std::move(tx)};
  auto task = ask(requests_, session_id_, "add_ice_candidate", std::move(request), std::move(rx));
  co_return flatten_status(co_await std::move(task));
}

async::Task<Status> BroadcastSessionHandle::request_keyframe() {
  auto [tx, rx] = async::make_oneshot<Status>();
  auto task = ask(requests_, session_id_, "request_keyframe", RequestKeyframeRequest{std::move(tx)}, std::move(rx));
  co_return flatten_status(co_await std::move(task));
}

async::Task<Status> BroadcastSessionHandle::set_quality_preset(std::string preset) {
  auto [tx, rx] = async::make_oneshot<Status>();
  auto task = ask(requests_, session_id_, "set_quality_preset",
                  SetQualityPresetRequest{std::move(preset), std::move(tx)}, std::move(rx));
  co_return flatten_status(co_await std::move(task));
}

// The reply is a plain copy of the statistics, not a result, so the only failures are those of ask
// and nothing needs flattening.
async::Task<Result<BroadcastStatsCopy>> BroadcastSessionHandle::collect_summary() {
  auto [tx, rx] = async::make_oneshot<BroadcastStatsCopy>();
  auto task = ask(requests_, session_id_, "collect_summary", CollectSummaryRequest{std::move(tx)}, std::move(rx));
  co_return co_await std::move(task);
}

async::Task<Result<BroadcastStatsCopy>> BroadcastSessionHandle::collect_diagnostics() {
  auto [tx, rx] = async::make_oneshot<BroadcastStatsCopy>();
  auto task =
      ask(requests_, session_id_, "collect_diagnostics", CollectDiagnosticsRequest{std::move(tx)}, std::move(rx));
  co_return co_await std::move(task);
}

// Returns once the peers present at shutdown are torn down and the channel is closed. A second
// shutdown already queued behind the first gets the dropped text; one sent later gets the closed
// text.
async::Task<Status> BroadcastSessionHandle::shutdown() {
  auto [tx, rx] = async::make_oneshot<Status>();
  auto task = ask(requests_, session_id_, "shutdown", ShutdownRequest{std::move(tx)}, std::move(rx));
  co_return flatten_status(co_await std::move(task));
}

// ---- actor

async::Task<> run_broadcast_session_actor(async::Receiver<BroadcastSessionRequest> requests,
                                          std::shared_ptr<LockedSessionState> state) {
  // Records that the peers were already torn down on request, so the cleanup after the loop is not
  // run twice.
  bool shut_down = false;
  for (;;) {
    auto next = co_await requests.receive();
    if (!next) break;
    auto& request = *next;
    if (auto* create = std::get_if<CreatePeerRequest>(&request)) {
      // Handshakes run beside the actor; the next request is taken at once.
      state->value.runtime->spawn(run_peer_handshake(state, std::move(*create)), "broadcast-handshake");
    } else if (auto* remove = std::get_if<RemovePeerRequest>(&request)) {
      auto task = handle_remove_peer(*state, std::move(*remove));
      co_await std::move(task);
    } else if (auto* description = std::get_if<SetRemoteDescriptionRequest>(&request)) {
      // This handler and add_ice_candidate return their outcome and the actor sends it; the
      // request keeps its reply sender, which is why the fields are copied and the request is not
      // moved. The other awaited handlers, shutdown aside, take the whole request and reply
      // themselves.
      auto task = set_remote_description(*state, description->peer_id, description->sdp, description->type);
      auto outcome = co_await std::move(task);
      std::move(description->reply).send(std::move(outcome));
    } else if (auto* candidate = std::get_if<AddIceCandidateRequest>(&request)) {
      auto task = add_ice_candidate(*state, candidate->peer_id, candidate->candidate, candidate->sdp_mid,
                                    candidate->sdp_mline_index, candidate->username_fragment);
      auto outcome = co_await std::move(task);
      std::move(candidate->reply).send(std::move(outcome));
    } else if (auto* keyframe = std::get_if<RequestKeyframeRequest>(&request)) {
      auto task = handle_request_keyframe(*state, std::move(*keyframe));
      co_await std::move(task);
    } else if (auto* preset = std::get_if<SetQualityPresetRequest>(&request)) {
      auto task = handle_set_quality_preset(*state, std::move(*preset));
      co_await std::move(task);
    } else if (auto* summary = std::get_if<CollectSummaryRequest>(&request)) {
      auto task = handle_collect_summary(*state, std::move(*summary));
      co_await std::move(task);
    } else if (auto* diagnostics = std::get_if<CollectDiagnosticsRequest>(&request)) {
      auto task = handle_collect_diagnostics(*state, std::move(*diagnostics));
      co_await std::move(task);
    } else if (auto* shutdown = std::get_if<ShutdownRequest>(&request)) {
      auto task = handle_shutdown(*state);
      co_await std::move(task);
      // Closed before the reply, so a request made once shutdown returned finds the channel closed.
      requests.close();
      std::move(shutdown->reply).send(Status{});
      shut_down = true;
      break;
    }
  }
  // Requests still queued are dropped unanswered; their callers see "response dropped".
  requests.close();
  // Each request taken out is destroyed on the spot together with its reply sender, which wakes
  // the caller waiting in ask.
  while (requests.try_receive()) {
  }
  // Every handle is gone: nobody can remove the peers any more, so their connections and readers go with the actor.
  if (!shut_down) {
    auto task = handle_shutdown(*state);
    co_await std::move(task);
  }
}

// Samples the peers' WebRTC reports and reduces them to session-wide worst cases: the longest
// round trip and the smallest available bitrate. Peers at 40 ms and 90 ms with 2500000 and 1000000
// bit/s give 90 and 1000000. The state is used across suspensions, so the caller has to hold the
// session lock throughout.
async::Task<> refresh_transport_summary(BroadcastSessionState& state, bool forced) {
  const auto started = state.now_ms();
  // Taking the smaller of the two times keeps the difference at 0 if the clock went back. With the
  // last sample at 20000, a call at 34999 returns and one at 35000 samples.
  if (!forced && started - std::min(started, state.last_transport_summary_at_ms) < kTransportSummaryIntervalMs)
    co_return;
  // Looking each id up again avoids keeping a map iterator across the waits below.
  std::vector<std::string> peer_ids;
  for (const auto& entry : state.peers) peer_ids.push_back(entry.first);
  std::uint64_t sampled = 0;
  std::uint64_t bytes_sent = 0;
  std::optional<double> pair_rtt_ms;
  std::optional<double> pair_bitrate;
  std::optional<double> remote_rtt;
  for (const auto& peer_id : peer_ids) {
    auto found = state.peers.find(peer_id);
    if (found == state.peers.end()) continue;
    // Counted before the report is fetched, so a peer whose statistics fail still counts as
    // sampled.
    ++sampled;
    // A copy of the pointer, also captured by the callback, so nothing after the wait depends on
    // the map entry.
    auto connection = found->second.peer_connection;
    const auto selected = connection->selected_candidate_pair();
    auto stats_task = rtc::await_completion<rtc::StatsReport>(
        [connection](rtc::Completion<rtc::StatsReport> done) { connection->get_stats(std::move(done)); });
    auto report = co_await std::move(stats_task);
    if (!report) continue;
    for (const auto& transport : report->transports)
      if (transport.bytes_sent) bytes_sent = std::max(bytes_sent, *transport.bytes_sent);
    for (const auto& pair : report->candidate_pairs) {
      const bool is_selected = selected && pair.local_candidate_id == selected->local_candidate_id &&
                               pair.remote_candidate_id == selected->remote_candidate_id;
      // Only the pair in use counts, and it must have succeeded and be nominated; an absent
      // nominated flag is not equal to true and excludes it. If no pair was selected, the peer
      // adds nothing from this loop.
      if (!is_selected || pair.state != "succeeded" || pair.nominated != true) continue;
      if (pair.current_round_trip_time_s) {
        const double ms = *pair.current_round_trip_time_s * 1000.0;
        pair_rtt_ms = pair_rtt_ms ? std::max(*pair_rtt_ms, ms) : ms;
      }
      if (pair.available_outgoing_bitrate && *pair.available_outgoing_bitrate > 0) {
        const double bitrate = *pair.available_outgoing_bitrate;
        pair_bitrate = pair_bitrate ? std::min(*pair_bitrate, bitrate) : bitrate;
      }
    }
    for (const auto& inbound : report->remote_inbound_rtp) {
      // The receivers' own reports give a second round trip figure, for video alone; zero and
      // negative values are treated as no measurement.
      if (inbound.kind != "video" || !inbound.round_trip_time_ms || *inbound.round_trip_time_ms <= 0) continue;
      remote_rtt = remote_rtt ? std::max(*remote_rtt, *inbound.round_trip_time_ms) : *inbound.round_trip_time_ms;
    }
  }
  const auto now = state.now_ms();
  // The time is read again after the waits, so the interval runs from the end of a pass, not its
  // start.
  state.last_transport_summary_at_ms = now;
  state.stats.last_network_sample_at_ms = now;
  state.stats.transport_bytes_sent_sum = bytes_sent;
  // Both optionals are overwritten even when empty, so an old measurement does not linger after a
  // pass that found none.
  state.stats.selected_pair_rtt_ms_max = pair_rtt_ms;
  state.stats.selected_pair_available_outgoing_bitrate_min = pair_bitrate;
  if (auto& summary = state.stats.runtime_summary) {
    summary->transport_bytes_sent_sum_recent = bytes_sent;
    // The summary takes the larger of the two sources, so 40 and 55 give 55. With one missing the
    // other is used, and with neither the field is emptied. The selected_pair field above keeps
    // the candidate pair's figure alone.
    if (pair_rtt_ms && remote_rtt)
      summary->rtt_ms_max_recent = std::max(*pair_rtt_ms, *remote_rtt);
    else
      summary->rtt_ms_max_recent = pair_rtt_ms ? pair_rtt_ms : remote_rtt;
    summary->available_outgoing_bitrate_min_recent = pair_bitrate;
    summary->sampled_peer_count = sampled;
  }
}

std::string format_optional_number(std::optional<double> value) {
  // NaN and infinities print as "-", like an absent value.
  if (!value || !std::isfinite(*value)) return "-";
  // std::round takes halves away from zero, so 42.5 becomes "43"; the format alone would round
  // that tie to the even "42".
  return fmt::format("{:.0f}", std::round(*value));
}

}  // namespace tovanta::screenshare::broadcast
