#include "screenshare/broadcast/peer_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "core/async/timeout.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/keyframe_replay_tasks.h"
#include "screenshare/broadcast/local_ice.h"
#include "screenshare/broadcast/peer_session.h"
#include "screenshare/broadcast/transport_snapshot.h"

namespace tovanta::screenshare::broadcast {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPeerManagerTarget = "Tovanta::screenshare::broadcast::peer_manager";
constexpr std::uint64_t kAdmissionTimeoutMs = 10000;
constexpr auto kAdmissionPoll = 25ms;
constexpr auto kGatheringWait = 1000ms;

std::atomic<std::uint64_t> native_peer_instance_seq{0};

void erase_from_queue(BroadcastSessionState& state, const std::string& peer_id) {
  std::erase(state.handshake_queue, peer_id);
}

// The fields shared by the REMOVE_PEER_ENTER and SHUTDOWN_PEER_RUNTIME_ENTER lines, from "pcState" on.
std::string peer_runtime_fields(const BroadcastPeer& peer) {
  const auto states = describe_peer_states(*peer.peer_connection);
  const auto local = peer.local_ice_ledger->copy();
  const auto remote = peer.remote_ice_ledger->with([](const RemoteIceLedger& ledger) {
    return std::array<std::uint64_t, 4>{ledger.signaled_count, ledger.queued_count, ledger.applied_count,
                                        ledger.apply_error_count};
  });
  return fmt::format(
      "pcState={} iceState={} signalingState={} remoteDescriptionSet={} pendingRemoteIce={} localForwarded={} "
      "localDiscarded={} remoteReceived={} remoteQueued={} remoteApplied={} remoteApplyErrors={} firstFrameAtMs={}",
      states[0], states[1], states[2], peer.remote_description_set, peer.pending_remote_ice.size(), local.forwarded,
      local.discarded, remote[0], remote[1], remote[2], remote[3], text::debug_form(peer.first_frame_at_ms));
}

void log_shutdown_peer_runtime(const BroadcastPeer& peer) {
  log::warn(kPeerManagerTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_SHUTDOWN_PEER_RUNTIME_ENTER session={} peer={} "
            "nativePeerInstanceId={} reason=replaced_or_shutdown {}",
            peer.session_id, peer.peer_id, peer.native_peer_instance_id.value_or("unknown"), peer_runtime_fields(peer));
}

// Steps of a replaced peer that need the session lock.
void forget_replaced_peer(BroadcastSessionState& state, const std::string& peer_id) {
  state.peer_health.remove(peer_id);
  state.previous_peer_samples.erase(peer_id);
  state.stats.peer_count = state.peers.size();
  state.peer_diagnostics_dirty = true;
  update_quality_preset(state);
}

async::Task<> wait_for_gathering(std::shared_ptr<rtc::GatheringCompleteNotice> notice) { co_await notice->wait(); }

template <class T, class Operation>
async::Task<Result<T>> await_engine(Operation operation) {
  return rtc::await_completion<T>(std::move(operation));
}

}  // namespace

// ---- admission and registration

namespace {

enum class Admission { admitted, queued, timed_out };

// What the new peer is made from: the session's shared parts and the request's emitters.
PeerCreationInputs creation_inputs(BroadcastSessionState& state, CreatePeerRequest& request) {
  return PeerCreationInputs{state.runtime,
                            state.session_id,
                            rtc::PeerConnectionConfig{state.ice_servers, state.certificates},
                            request.peer_id,
                            std::move(request.local_ice_emitter),
                            std::move(request.peer_state_emitter),
                            state.api,
                            state.video_track,
                            state.peer_connected_signal,
                            state.keyframe_controller,
                            state.engine ? state.engine->capabilities() : rtc::EngineCapabilities{},
                            state.record_warning};
}

// One look at the admission gate, under the session lock. A free handshake slot admits the peer and takes the peer
// it replaces out of the session; a full gate queues it; a queued peer past the admission time-out is answered
// with the time-out and leaves the queue.
Admission admit_handshake(BroadcastSessionState& state, CreatePeerRequest& request, bool queued, std::uint64_t started,
                          std::optional<BroadcastPeer>& replaced, PeerCreationInputs& inputs) {
  const std::string& peer_id = request.peer_id;
  const auto now = state.now_ms();
  if (queued && (now >= started ? now - started : 0) >= kAdmissionTimeoutMs) {
    erase_from_queue(state, peer_id);
    saturating_add(state.handshake_timeouts);
    refresh_admission_mirrors(state);
    auto error =
        fmt::format("Handshake admission timeout for peer {} in session {} after 10000ms", peer_id, state.session_id);
    std::move(request.reply).send(fail(std::move(error)));
    return Admission::timed_out;
  }
  if (state.handshakes_in_flight < state.handshake_limit) {
    ++state.handshakes_in_flight;
    erase_from_queue(state, peer_id);
    refresh_admission_mirrors(state);
    if (auto existing = state.peers.find(peer_id); existing != state.peers.end()) {
      replaced = std::move(existing->second);
      state.peers.erase(existing);
      forget_replaced_peer(state, peer_id);
    }
    inputs = creation_inputs(state, request);
    return Admission::admitted;
  }
  if (std::find(state.handshake_queue.begin(), state.handshake_queue.end(), peer_id) == state.handshake_queue.end()) {
    state.handshake_queue.push_back(peer_id);
    log::warn(kPeerManagerTarget,
              "[NativeBroadcast] Handshake admission threshold exceeded: session={} peer={} inFlight={} limit={}",
              state.session_id, peer_id, state.handshakes_in_flight, state.handshake_limit);
  }
  refresh_admission_mirrors(state);
  return Admission::queued;
}

// Puts the created peer into the session under its lock and frees the handshake slot; a peer a concurrent
// handshake inserted meanwhile under the same id goes to `superseded` for the caller to tear down.
Result<BroadcastCreatePeerResult> install_created_peer(const std::shared_ptr<LockedSessionState>& shared,
                                                       BroadcastSessionState& state, const std::string& peer_id,
                                                       Result<BroadcastPeer> created, bool queued,
                                                       std::optional<BroadcastPeer>& superseded) {
  if (!created) {
    release_handshake_slot(state, peer_id);
    return fail(std::move(created.error()));
  }
  std::string offer = created->local_description_sdp.value_or("");
  // A concurrent handshake for the same peer id may have inserted its peer meanwhile; that runtime is torn down by
  // the caller instead of being left running unreferenced.
  if (auto existing = state.peers.find(peer_id); existing != state.peers.end()) {
    superseded = std::move(existing->second);
    state.peers.erase(existing);
  }
  auto instance_id = created->native_peer_instance_id;
  state.peers.emplace(peer_id, std::move(*created));
  state.runtime->spawn(run_connected_keyframe_replay(shared, peer_id, std::move(instance_id)), "broadcast-peer-replay");
  state.peer_health.backlog.try_emplace(peer_id, 0);
  state.peer_health.last_write_at_ms.try_emplace(peer_id, 0);
  state.peer_health.write_failures.try_emplace(peer_id, 0);
  state.stats.peer_count = state.peers.size();
  state.peer_diagnostics_dirty = true;
  update_quality_preset(state);
  release_handshake_slot(state, peer_id);
  return BroadcastCreatePeerResult{
      state.session_id, peer_id, std::move(offer), queued, state.handshakes_in_flight, state.handshake_queue.size()};
}

}  // namespace

async::Task<> run_peer_handshake(std::shared_ptr<LockedSessionState> shared, CreatePeerRequest request) {
  async::Runtime& runtime = *shared->value.runtime;
  const std::string peer_id = request.peer_id;
  const auto started = unix_time_ms(runtime.clock());
  bool queued = false;
  std::optional<BroadcastPeer> replaced;
  PeerCreationInputs inputs;
  for (;;) {
    Admission admission = Admission::queued;
    {
      auto lock_task = lock_session_state(*shared);
      auto lock = co_await std::move(lock_task);
      admission = admit_handshake(*lock, request, queued, started, replaced, inputs);
    }
    if (admission == Admission::timed_out) co_return;
    if (admission == Admission::admitted) break;
    queued = true;
    co_await runtime.sleep_for(kAdmissionPoll);
  }

  if (replaced) {
    log_shutdown_peer_runtime(*replaced);
    auto teardown = shutdown_peer_runtime_off_worker(runtime, std::move(*replaced));
    replaced.reset();
    co_await std::move(teardown);
  }

  auto creation = create_broadcast_peer(std::move(inputs));
  auto created = co_await std::move(creation);

  std::optional<BroadcastPeer> superseded;
  Result<BroadcastCreatePeerResult> result;
  {
    auto lock_task = lock_session_state(*shared);
    auto lock = co_await std::move(lock_task);
    result = install_created_peer(shared, *lock, peer_id, std::move(created), queued, superseded);
  }
  if (superseded) {
    log_shutdown_peer_runtime(*superseded);
    auto teardown = shutdown_peer_runtime_off_worker(runtime, std::move(*superseded));
    superseded.reset();
    co_await std::move(teardown);
  }
  if (result) {
    auto lock_task = lock_session_state(*shared);
    auto lock = co_await std::move(lock_task);
    request_join_keyframe(*lock);
  }
  std::move(request.reply).send(std::move(result));
}

// ---- creation

namespace {

// The shared cells and hooks of a new peer's event handlers.
PeerHandlerContext make_handler_context(const PeerCreationInputs& inputs, const std::string& instance_id) {
  PeerHandlerContext handlers;
  handlers.session_id = inputs.session_id;
  handlers.peer_id = inputs.peer_id;
  handlers.native_peer_instance_id = instance_id;
  handlers.local_ice_emitter = inputs.local_ice_emitter;
  handlers.peer_state_emitter = inputs.peer_state_emitter;
  handlers.first_frame_cell = std::make_shared<Cell<std::optional<std::uint64_t>>>();
  handlers.timeline = std::make_shared<Cell<PeerTimeline>>();
  handlers.local_ice_ledger = std::make_shared<Cell<LocalIceLedger>>();
  handlers.remote_ice_ledger = std::make_shared<Cell<RemoteIceLedger>>();
  handlers.transport_connected = std::make_shared<std::atomic<bool>>(false);
  handlers.local_candidate_queue = std::make_shared<Cell<LocalCandidateQueue>>();
  handlers.peer_connected_signal = inputs.peer_connected_signal;
  handlers.clock = &inputs.runtime->clock();
  return handlers;
}

// Local candidates gathered before the local description was set, sent now with their media id repaired to the
// offer's video mid; from now on candidates pass straight through. Logs the gathering's outcome.
void flush_early_local_candidates(const PeerCreationInputs& inputs, const PeerHandlerContext& handlers,
                                  const std::string& sdp, bool gathering_complete) {
  const auto& session_id = inputs.session_id;
  const auto& peer_id = inputs.peer_id;
  const auto candidate_count = count_sdp_candidates(sdp);
  auto taken = handlers.local_candidate_queue->with([&](LocalCandidateQueue& queue) {
    queue.local_description_sdp = sdp;
    return std::exchange(queue.queued, {});
  });
  const auto canonical_mid = canonical_video_mid(sdp);
  std::uint64_t flushed = 0;
  std::uint64_t dropped = 0;
  for (auto& entry : taken) {
    auto mid = entry.init.sdp_mid && !is_blank(*entry.init.sdp_mid) ? entry.init.sdp_mid : canonical_mid;
    if (mid && !is_blank(*mid)) {
      rtc::IceCandidateInit repaired = entry.init;
      repaired.sdp_mid = std::move(mid);
      if (inputs.local_ice_emitter) inputs.local_ice_emitter(session_id, peer_id, repaired);
      ++flushed;
    } else {
      ++dropped;
      log::warn(kPeerManagerTarget,
                "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_DROPPED_AFTER_LOCAL_DESCRIPTION session={} "
                "peer={} candidateType={} reason=missing_sdp_mid_after_repair canonicalVideoMid={}",
                session_id, peer_id, entry.candidate_type, or_dash(canonical_mid));
    }
  }
  if (gathering_complete) {
    log::info(kPeerManagerTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_GATHERING_COMPLETE session={} peer={} "
              "candidateCount={} flushedAfterLocalDescription={} droppedAfterLocalDescription={} canonicalVideoMid={}",
              session_id, peer_id, candidate_count, flushed, dropped, or_dash(canonical_mid));
  } else {
    log::warn(kPeerManagerTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_GATHERING_TIMEOUT session={} peer={} "
              "candidateCount={} timeoutMs=1000 flushedAfterLocalDescription={} droppedAfterLocalDescription={} "
              "canonicalVideoMid={}",
              session_id, peer_id, candidate_count, flushed, dropped, or_dash(canonical_mid));
  }
}

}  // namespace

namespace {

// Everything made for a peer whose creation failed goes, the RTCP reader included. The close joins the connection's
// streaming threads, so it runs on the blocking pool: on this worker it would stall the runtime, on an engine thread
// it would wait for itself.
async::Task<> release_unfinished_peer(async::Runtime& runtime, std::optional<async::TaskHandle> reader,
                                      std::shared_ptr<rtc::VideoSender> sender,
                                      std::shared_ptr<rtc::PeerConnection> connection) {
  if (reader) reader->abort();
  auto close = [sender = std::move(sender), connection = std::move(connection)] {
    if (sender) sender->stop();
    connection->close();
  };
  co_await async::await_blocking(runtime, std::move(close));
}

}  // namespace

namespace {

// The offer as set and gathered: its SDP and whether gathering completed within its wait.
struct GatheredOffer {
  std::string sdp;
  bool gathering_complete = false;
};

// Creates the offer, sets it as the local description and waits (bounded) for gathering; the error text names the
// step that failed.
async::Task<Result<GatheredOffer>> negotiate_local_offer(async::Runtime& runtime,
                                                         std::shared_ptr<rtc::PeerConnection> connection) {
  auto offer_task = await_engine<rtc::SessionDescription>(
      [connection](rtc::Completion<rtc::SessionDescription> done) { connection->create_offer(std::move(done)); });
  auto offer = co_await std::move(offer_task);
  if (!offer) co_return fail(fmt::format("Failed to create native broadcast offer: {}", offer.error()));

  auto notice = std::make_shared<rtc::GatheringCompleteNotice>(*connection);
  auto set_task = await_engine<void>([connection, description = std::move(*offer)](rtc::Completion<void> done) {
    connection->set_local_description(description, std::move(done));
  });
  auto set = co_await std::move(set_task);
  if (!set) co_return fail(fmt::format("Failed to set native broadcast local description: {}", set.error()));

  auto gathering = async::with_timeout(runtime, kGatheringWait, wait_for_gathering(notice));
  const bool gathering_complete = co_await std::move(gathering);

  const auto local = connection->local_description();
  if (!local) co_return fail(std::string("Native broadcast local description missing after offer"));
  co_return GatheredOffer{local->sdp, gathering_complete};
}

// The parts of a created peer that outlive its creation.
struct CreatedPeerParts {
  std::string instance_id;
  std::shared_ptr<rtc::PeerConnection> connection;
  std::shared_ptr<rtc::VideoSender> sender;
  std::optional<async::TaskHandle> reader;
  std::shared_ptr<std::atomic<bool>> failure_snapshot_taken;
};

// The session's record of a peer whose offer is ready, all its timestamps at `created_at`.
BroadcastPeer assemble_broadcast_peer(PeerCreationInputs& inputs, const PeerHandlerContext& handlers,
                                      CreatedPeerParts parts, const std::string& sdp) {
  const auto created_at = unix_time_ms(inputs.runtime->clock());
  BroadcastPeer peer;
  peer.ice_connection_state_changed_at_ms = created_at;
  peer.connection_state_changed_at_ms = created_at;
  peer.peer_id = inputs.peer_id;
  peer.session_id = inputs.session_id;
  peer.local_description_sdp = sdp;
  peer.native_peer_instance_id = std::move(parts.instance_id);
  peer.local_offer_candidate_type_counts = offer_candidate_type_counts(sdp);
  peer.created_at_ms = created_at;
  peer.last_remote_signal_at_ms = created_at;
  peer.first_frame_cell = handlers.first_frame_cell;
  peer.timeline = handlers.timeline;
  peer.local_ice_ledger = handlers.local_ice_ledger;
  peer.remote_ice_ledger = handlers.remote_ice_ledger;
  peer.peer_connection = std::move(parts.connection);
  peer.rtp_sender = std::move(parts.sender);
  peer.local_ice_emitter = std::move(inputs.local_ice_emitter);
  peer.peer_state_emitter = std::move(inputs.peer_state_emitter);
  peer.rtcp_reader_task = std::move(parts.reader);
  peer.failure_snapshot_taken = std::move(parts.failure_snapshot_taken);
  return peer;
}

}  // namespace

async::Task<Result<BroadcastPeer>> create_broadcast_peer(PeerCreationInputs inputs) {
  async::Runtime& runtime = *inputs.runtime;
  const auto& session_id = inputs.session_id;
  const auto& peer_id = inputs.peer_id;
  const auto seq = native_peer_instance_seq.fetch_add(1);
  CreatedPeerParts parts;
  parts.instance_id = fmt::format("{}:{}:{}:{}", session_id, peer_id, unix_time_ms(runtime.clock()), seq);

  auto created_connection = inputs.api->create_peer_connection(inputs.config);
  if (!created_connection)
    co_return fail(fmt::format("Failed to create native broadcast peer: {}", created_connection.error()));
  parts.connection = std::move(*created_connection);

  PeerHandlerContext handlers = make_handler_context(inputs, parts.instance_id);
  parts.failure_snapshot_taken = std::make_shared<std::atomic<bool>>(false);
  handlers.on_transport_failure = make_transport_failure_hook(
      {session_id, peer_id, parts.instance_id, parts.connection, handlers.local_ice_ledger, handlers.remote_ice_ledger,
       handlers.transport_connected, parts.failure_snapshot_taken, inputs.capabilities, inputs.record_warning},
      runtime);
  register_peer_handlers(parts.connection, handlers);

  // From here on a failure releases everything made for the peer, the RTCP reader included.
  Result<GatheredOffer> offer = fail(std::string());
  if (auto added = parts.connection->add_video(inputs.video_track); !added) {
    offer = fail(fmt::format("Failed to attach native broadcast track: {}", added.error()));
  } else {
    parts.sender = std::move(*added);
    parts.reader =
        runtime.spawn_abortable(run_peer_rtcp_reader(peer_id, session_id, parts.instance_id, parts.connection,
                                                     parts.sender, inputs.keyframe_controller, &runtime.clock()),
                                "broadcast-rtcp-reader");
    auto negotiated = negotiate_local_offer(runtime, parts.connection);
    offer = co_await std::move(negotiated);
  }
  if (!offer) {
    auto released = release_unfinished_peer(runtime, std::move(parts.reader), parts.sender, parts.connection);
    co_await std::move(released);
    co_return fail(std::move(offer.error()));
  }
  flush_early_local_candidates(inputs, handlers, offer->sdp, offer->gathering_complete);
  co_return assemble_broadcast_peer(inputs, handlers, std::move(parts), offer->sdp);
}

// ---- removal

std::optional<BroadcastPeer> take_broadcast_peer(BroadcastSessionState& state, const std::string& peer_id,
                                                 const std::optional<std::string>& only_instance_id) {
  std::optional<BroadcastPeer> removed;
  if (auto found = state.peers.find(peer_id); found != state.peers.end()) {
    if (only_instance_id && found->second.native_peer_instance_id != only_instance_id) {
      log::info(kPeerManagerTarget,
                "[NativeBroadcast] Failed peer prune skipped: peer was created again session={} peer={} "
                "prunedInstanceId={} currentInstanceId={}",
                state.session_id, peer_id, *only_instance_id,
                found->second.native_peer_instance_id.value_or("unknown"));
      return std::nullopt;
    }
    removed = std::move(found->second);
    state.peers.erase(found);
    log::warn(kPeerManagerTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_REMOVE_PEER_ENTER session={} peer={} nativePeerInstanceId={} "
              "reason=remove_peer {}",
              state.session_id, peer_id, removed->native_peer_instance_id.value_or("unknown"),
              peer_runtime_fields(*removed));
  }
  state.peer_health.remove(peer_id);
  state.stats.peer_count = state.peers.size();
  state.peer_diagnostics_dirty = true;
  erase_from_queue(state, peer_id);
  state.previous_peer_samples.erase(peer_id);
  refresh_admission_mirrors(state);
  update_quality_preset(state);
  return removed;
}

namespace {

// Aborts the RTCP reader, stops the sender and closes the connection; results are ignored. Blocking: the close
// joins the connection's streaming threads.
void shutdown_peer_runtime(BroadcastPeer& peer) {
  if (peer.rtcp_reader_task) peer.rtcp_reader_task->abort();
  if (peer.rtp_sender) peer.rtp_sender->stop();
  if (peer.peer_connection) peer.peer_connection->close();
}

}  // namespace

async::Task<> shutdown_peer_runtime_off_worker(async::Runtime& runtime, BroadcastPeer peer) {
  auto owned = std::make_shared<std::optional<BroadcastPeer>>(std::move(peer));
  auto job = [owned] {
    shutdown_peer_runtime(**owned);
    owned->reset();
  };
  co_await async::await_blocking(runtime, std::move(job));
}

// ---- admission bookkeeping

void release_handshake_slot(BroadcastSessionState& state, const std::string& peer_id) {
  if (state.handshakes_in_flight > 0) --state.handshakes_in_flight;
  erase_from_queue(state, peer_id);
  refresh_admission_mirrors(state);
}

void refresh_admission_mirrors(BroadcastSessionState& state) {
  state.stats.handshake_in_flight = state.handshakes_in_flight;
  state.stats.handshake_queue_depth = state.handshake_queue.size();
  state.stats.handshake_queue_timeouts = state.handshake_timeouts;
  if (auto& summary = state.stats.runtime_summary) {
    summary->admission_limit = state.handshake_limit;
    summary->admission_in_flight = state.handshakes_in_flight;
    summary->admission_queue_depth = state.handshake_queue.size();
    summary->admission_timeouts = state.handshake_timeouts;
  }
}

std::array<std::string, 3> describe_peer_states(const rtc::PeerConnection& connection) {
  return {std::string(rtc::state_name(connection.connection_state())),
          std::string(rtc::state_name(connection.ice_connection_state())),
          std::string(rtc::state_name(connection.signaling_state()))};
}

void refresh_peer_counters(BroadcastSessionState& state) {
  sync_peer_health_flags(state);
  auto& stats = state.stats;
  stats.peer_count = state.peers.size();
  stats.connecting_peer_count = stats.connected_peer_count = stats.disconnected_peer_count = stats.failed_peer_count =
      0;
  std::uint64_t dropped = 0;
  for (const auto& [peer_id, peer] : state.peers) {
    switch (peer.peer_connection->connection_state()) {
      case rtc::PeerConnectionState::new_:
      case rtc::PeerConnectionState::connecting:
        ++stats.connecting_peer_count;
        break;
      case rtc::PeerConnectionState::connected:
        ++stats.connected_peer_count;
        break;
      case rtc::PeerConnectionState::disconnected:
        ++stats.disconnected_peer_count;
        break;
      case rtc::PeerConnectionState::failed:
        ++stats.failed_peer_count;
        break;
      default:
        break;
    }
    saturating_add(dropped, peer.frames_dropped_before_send_ready);
  }
  stats.frames_dropped_before_send_ready = dropped;
  stats.weak_peer_count = state.peer_health.count_weak_peers(state.now_ms());
  stats.dropped_delta_frames = state.dropped_delta_frames;
  try_mirror_keyframe_controller(state);
}

// ---- lock and peer health

async::Task<SessionLock> lock_session_state(LockedSessionState& shared) {
  const platform::Clock& clock = shared.value.runtime->clock();
  const auto started = clock.now();
  auto guard = co_await shared.mutex.lock();
  auto& state = shared.value;
  const auto waited = clock.now() - started;
  const auto waited_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  saturating_add(state.lock_wait_count);
  saturating_add(state.lock_wait_ms_sum, waited_ms);
  state.lock_wait_ms_max = std::max(state.lock_wait_ms_max, waited_ms);
  co_return SessionLock(std::move(guard), state);
}

void PeerHealth::set_connected(const std::string& peer_id, bool value) {
  auto found = connected.find(peer_id);
  if (found == connected.end()) return;
  found->second = value;
  if (!value) {
    if (auto entry = backlog.find(peer_id); entry != backlog.end()) entry->second = 0;
  }
}

void PeerHealth::ensure_write_failures(const std::string& peer_id) { write_failures.try_emplace(peer_id, 0); }

void PeerHealth::remove(const std::string& peer_id) {
  backlog.erase(peer_id);
  connected.erase(peer_id);
  last_write_at_ms.erase(peer_id);
  write_failures.erase(peer_id);
}

std::uint64_t PeerHealth::count_weak_peers(std::uint64_t now_ms) const {
  std::uint64_t weak = 0;
  for (const auto& [peer_id, last_write] : last_write_at_ms) {
    const auto is_connected = connected.find(peer_id);
    if (is_connected == connected.end() || !is_connected->second) continue;
    const auto queued = backlog.find(peer_id);
    const auto failures = write_failures.find(peer_id);
    const bool backlogged = queued != backlog.end() && queued->second >= backlog_limit;
    const bool stale = last_write != 0 && now_ms > last_write && now_ms - last_write > 2000;
    const bool failing = failures != write_failures.end() && failures->second > 2;
    if (backlogged || stale || failing) ++weak;
  }
  return weak;
}

}  // namespace tovanta::screenshare::broadcast
