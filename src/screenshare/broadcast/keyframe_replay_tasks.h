#pragma once
// The background tasks that write the cached keyframe again: the idle keepalive, which keeps viewers' decoders fed
// while no live frame arrives, and the new-peer task, which gives a peer its first picture as soon as it can take
// media.

#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

// Runs every 250 ms (a late tick delays the following ones) for as long as the session state exists.
async::Task<> run_idle_keyframe_keepalive(std::weak_ptr<LockedSessionState> state);

// Waits up to about 8 s for the peer to become send-ready and then replays the cached keyframe to it once. Ends
// early when the peer is gone or was replaced by a peer of another instance.
async::Task<> run_connected_keyframe_replay(std::weak_ptr<LockedSessionState> state, std::string peer_id,
                                            std::optional<std::string> native_peer_instance_id);

}  // namespace tovanta::screenshare::broadcast
