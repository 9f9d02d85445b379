#pragma once
// The IPC commands of the screen broadcast: peers with their offers, the student's answers and ICE candidates,
// peer removal and session reset; the per-session events that carry local ICE candidates and peer states.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/runtime.h"
#include "ipc/command_registry.h"
#include "platform/app_handle.h"
#include "screenshare/broadcast/session_actor.h"
#include "screenshare/screenshare_state.h"

namespace tovanta::commands {

// Registers screenshare_broadcast_create_peer, screenshare_broadcast_set_remote_description,
// screenshare_broadcast_add_ice_candidate, screenshare_broadcast_remove_peer, screenshare_broadcast_reset_session,
// screenshare_broadcast_push_encoded_frame, screenshare_broadcast_request_keyframe, screenshare_broadcast_set_frozen
// (the teacher's pause), the quality preset and backend
// descriptor commands and the four statistics and diagnostics commands (all async; all but the backend descriptor
// need the managed ScreenShareState).
void register_broadcast_commands(ipc::CommandRegistry& commands);

// "screenshare:broadcast-ice-<id>" and "screenshare:broadcast-peer-state-<id>", every "." of the id as "_".
std::string broadcast_ice_event_name(std::string_view session_id);
std::string broadcast_peer_state_event_name(std::string_view session_id);

screenshare::broadcast::LocalIceEmitter make_local_ice_emitter(platform::AppHandle& app, std::string event_name);
// A "failed" state also starts a prune of that peer runtime on `runtime`.
screenshare::broadcast::PeerStateEmitter make_peer_state_emitter(
    platform::AppHandle& app, std::string event_name,
    std::shared_ptr<screenshare::broadcast::BroadcastSessionHandle> session, async::Runtime& runtime);

// Asks the capture pipeline of the session for a keyframe.
void emit_keyframe_request(platform::AppHandle& app, std::string_view session_id);

// Removes a peer runtime that reported "failed"; a peer created again under the same id is left alone.
async::Task<> prune_failed_broadcast_peer(std::optional<std::uint64_t> first_frame_at_ms, std::string session_id,
                                          std::string peer_id, std::optional<std::string> native_peer_instance_id,
                                          std::shared_ptr<screenshare::broadcast::BroadcastSessionHandle> session);

}  // namespace tovanta::commands
