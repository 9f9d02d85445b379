#pragma once
// The managed state of the screen-share commands. The broadcast commands use its session registry: the map from
// session id to broadcast session behind one asynchronous lock, and the services new sessions are built from.

#include <utility>

#include "core/async/sync.h"
#include "screenshare/broadcast/session_registry.h"

namespace tovanta::screenshare {

class ScreenShareState {
 public:
  ScreenShareState() = default;
  explicit ScreenShareState(broadcast::BroadcastServices services) : broadcast_services(std::move(services)) {}

  // Held only around a get-or-create or a lookup in `broadcast_sessions`, never while waiting for a session.
  async::AsyncMutex broadcast_sessions_lock;
  broadcast::BroadcastSessionMap broadcast_sessions;
  const broadcast::BroadcastServices broadcast_services;
};

}  // namespace tovanta::screenshare
