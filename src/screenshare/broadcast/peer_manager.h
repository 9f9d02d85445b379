#pragma once
// Peers of a broadcast session: handshake admission, peer creation, replacement and removal.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screenshare/broadcast/frame_fanout.h"
#include "screenshare/broadcast/session_actor.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

// The task started by the actor for each create_peer request; answers the request exactly once.
async::Task<> run_peer_handshake(std::shared_ptr<LockedSessionState> shared, CreatePeerRequest request);

// What create_broadcast_peer takes from the session, copied while the session lock was held.
struct PeerCreationInputs {
  async::Runtime* runtime = nullptr;
  std::string session_id;
  rtc::PeerConnectionConfig config;
  std::string peer_id;
  LocalIceEmitter local_ice_emitter;
  PeerStateEmitter peer_state_emitter;
  std::shared_ptr<rtc::Api> api;
  std::shared_ptr<rtc::VideoSource> video_track;
  std::shared_ptr<std::atomic<bool>> peer_connected_signal;
  std::shared_ptr<LockedKeyframeController> keyframe_controller;
  // For the transport failure snapshots of the peer's state handlers.
  rtc::EngineCapabilities capabilities;
  std::function<void(std::string_view, std::string_view, Json)> record_warning;
};

// Creates the peer connection, its handlers, sender and RTCP reader, and the gathered offer. Runs without the
// session lock; on failure everything made for the peer is released.
async::Task<Result<BroadcastPeer>> create_broadcast_peer(PeerCreationInputs inputs);

// Takes a peer out of the session (remove_peer and shutdown) and cleans the per-peer bookkeeping; the caller tears
// the returned runtime down. With `only_instance_id`, a peer of another runtime instance is left alone.
std::optional<BroadcastPeer> take_broadcast_peer(BroadcastSessionState& state, const std::string& peer_id,
                                                 const std::optional<std::string>& only_instance_id);

// Aborts the RTCP reader, stops the sender and closes the connection (results are ignored), then drops the peer,
// all on the runtime's blocking pool, since the close joins the connection's streaming threads. The caller keeps
// any lock it holds across the wait.
async::Task<> shutdown_peer_runtime_off_worker(async::Runtime& runtime, BroadcastPeer peer);

void release_handshake_slot(BroadcastSessionState& state, const std::string& peer_id);
void refresh_admission_mirrors(BroadcastSessionState& state);

// Variant names of the connection, ICE connection and signalling states.
std::array<std::string, 3> describe_peer_states(const rtc::PeerConnection& connection);

// Peer counts by connection state and the frame-path sums in the statistics.
void refresh_peer_counters(BroadcastSessionState& state);

// Hook of the quality control.
void update_quality_preset(BroadcastSessionState& state);

}  // namespace tovanta::screenshare::broadcast
