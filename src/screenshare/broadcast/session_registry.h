#pragma once
// Finding and creating broadcast sessions, and what is decided once per session: codecs, network and address
// filters, ICE servers, the shared certificate and the video track.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/runtime.h"
#include "core/async/sync.h"
#include "core/result.h"
#include "monitoring/record.h"
#include "platform/environment.h"
#include "platform/network_adapters.h"
#include "platform/webrtc.h"
#include "screenshare/broadcast/session_actor.h"

namespace tovanta::screenshare::broadcast {

// The platform services a session is built from.
struct BroadcastServices {
  std::shared_ptr<platform::webrtc::Engine> engine;
  std::shared_ptr<const platform::Environment> environment;
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  // A session that cannot be created is reported here; the peers' failure snapshots warn through the other.
  monitoring::CommandFailureRecorder record_failure = monitoring::ignore_command_failure;
  monitoring::WarningRecorder record_warning = monitoring::ignore_warning;
};

// Session id (compared byte for byte) to its handle; callers hold the registry's lock around a get-or-create or a
// lookup and release it before they wait for a session.
using BroadcastSessionMap = std::map<std::string, std::shared_ptr<BroadcastSessionHandle>>;

// The stored handle, or a new session built and inserted. `runtime` is the caller's runtime; failures are recorded
// as command failures and returned unchanged.
Result<std::shared_ptr<BroadcastSessionHandle>> screenshare_broadcast_get_or_create_session(
    BroadcastSessionMap& sessions, const BroadcastServices& services, async::Runtime* runtime,
    const std::string& session_id);

// The end of the process: takes every session out of the map under `lock`, then sends each actor its shutdown and
// waits for the answer, so every peer connection is closed and every actor has ended when it returns.
async::Task<> shut_down_broadcast_sessions(async::AsyncMutex& lock, BroadcastSessionMap& sessions);

Result<std::shared_ptr<BroadcastSessionHandle>> create_broadcast_session(const BroadcastServices& services,
                                                                         const std::string& session_id,
                                                                         async::Runtime& runtime);

inline constexpr std::string_view kStunServerVariable = "VORDA_APP_STUN_SERVER";

// The classroom service's STUN server (or the variable's value, as it stands), then the public one.
std::vector<std::string> broadcast_ice_server_urls(const platform::Environment& environment);

std::vector<platform::webrtc::VideoCodec> broadcast_h264_codecs();

// Accepts the preferred LAN address, 127.0.0.0/8 and the allowlisted IPv6 addresses.
bool broadcast_ip_filter(std::string_view address, const platform::Ipv4Address& preferred,
                         const std::vector<platform::Ipv6Address>& ipv6_allowlist);
// Skips (and logs) adapters with a LAN exclusion reason.
bool broadcast_interface_filter(std::string_view interface_name);

// IPv6 addresses that are never offered: ::, ::1, fe80::/10, 2001:0000::/32 (Teredo), 2002::/16 (6to4).
bool is_excluded_ipv6(const platform::Ipv6Address& address);

}  // namespace tovanta::screenshare::broadcast
