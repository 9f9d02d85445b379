#pragma once
// The handlers every broadcast peer connection gets: local ICE candidates (which the student may see, and when),
// ICE connection state changes and peer connection state changes. They run on the engine's threads, never take
// the session lock and never wait.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

struct PeerHandlerContext {
  std::string session_id;
  std::string peer_id;
  std::optional<std::string> native_peer_instance_id;
  LocalIceEmitter local_ice_emitter;
  PeerStateEmitter peer_state_emitter;
  std::shared_ptr<Cell<std::optional<std::uint64_t>>> first_frame_cell;
  std::shared_ptr<Cell<PeerTimeline>> timeline;
  std::shared_ptr<Cell<LocalIceLedger>> local_ice_ledger;
  std::shared_ptr<Cell<RemoteIceLedger>> remote_ice_ledger;
  std::shared_ptr<std::atomic<bool>> transport_connected;
  std::shared_ptr<Cell<LocalCandidateQueue>> local_candidate_queue;
  std::shared_ptr<std::atomic<bool>> peer_connected_signal;
  const platform::Clock* clock = nullptr;
  // Called with "ice_state" or "pc_state" when the transport turns disconnected or failed; must not wait.
  std::function<void(std::string_view trigger)> on_transport_failure;
};

// Registers the three handlers; none of them holds a reference to the connection.
void register_peer_handlers(const std::shared_ptr<rtc::PeerConnection>& connection, const PeerHandlerContext& context);

void on_broadcast_local_ice_candidate(const PeerHandlerContext& context,
                                      const std::optional<rtc::IceCandidateInit>& candidate);
void on_broadcast_ice_connection_state(const PeerHandlerContext& context, rtc::IceConnectionState state);
void on_broadcast_peer_connection_state(const PeerHandlerContext& context, rtc::PeerConnectionState state);

// Lower-case names as events carry them ("connected", ..., "unspecified").
std::string event_state_name(rtc::PeerConnectionState state);
std::string event_state_name(rtc::IceConnectionState state);
// The standard state names of log lines ("new", "have-local-offer", ...).
std::string standard_state_name(rtc::PeerConnectionState state);
std::string standard_state_name(rtc::IceConnectionState state);
std::string standard_state_name(rtc::SignalingState state);

// "discard reason" of a local candidate, or none when it is forwarded to the student.
std::optional<std::string> local_candidate_discard_reason(std::string_view lower_candidate, std::string_view type);

}  // namespace tovanta::screenshare::broadcast
