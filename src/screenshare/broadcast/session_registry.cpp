/*
 * Builds broadcast sessions and keeps them by id in the caller's map. A lookup that misses creates
 * a WebRTC api, a video track and a certificate, puts them into one shared state and starts three
 * tasks on it: the keyframe keepalive, the network sampler and the actor that answers the handle's
 * requests. The network choices are made before the api exists, and the filters then judge
 * addresses or adapter names by them. Creation runs the steps that can fail first and spawns tasks
 * last; shutdown empties the map under the lock and waits for the sessions without it.
 */
#include "screenshare/broadcast/session_registry.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "config/service_hosts.h"
#include "core/log.h"
#include "monitoring/record.h"
#include "network_shared/adapter_names.h"
#include "network_shared/interface_listing.h"
#include "network_shared/lan_choice.h"
#include "screenshare/broadcast/keyframe_replay_tasks.h"
#include "screenshare/broadcast/stats_sampler.h"

namespace tovanta::screenshare::broadcast {
namespace {

constexpr std::string_view kSessionRegistryTarget = "Tovanta::screenshare::broadcast::peer_manager";
// The public STUN server, the second choice after the classroom service's own.
constexpr std::string_view kPublicStunUrl = "stun:stun.tovanta.example:19302";

std::string address_text(const platform::IpAddress& address) {
  if (const auto* v4 = std::get_if<platform::Ipv4Address>(&address)) return network::ipv4_text(*v4);
  const auto& v6 = std::get<platform::Ipv6Address>(address);
  // INET6_ADDRSTRLEN has room for the longest IPv6 text with its terminator, and the zeroed buffer
  // turns a failed conversion into an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, v6.data(), text, sizeof text);
  return text;
}

// One matching name test is enough to keep an adapter's IPv6 addresses out of the allowlist.
bool adapter_may_carry_lan(std::string_view name) {
  return !network::is_vpn_adapter_name(name) && !network::is_virtual_adapter_name(name) &&
         !network::lan_exclusion_reason(name);
}

// A listing that cannot be read gives an empty list rather than an error; broadcast_ip_filter then
// refuses every IPv6 address.
std::vector<platform::Ipv6Address> ipv6_allowlist(const platform::NetworkAdapters& adapters) {
  std::vector<platform::Ipv6Address> allowlist;
  auto listing = network::interface_listing(adapters);
  if (!listing) return allowlist;
  for (const auto& entry : *listing) {
    const auto* v6 = std::get_if<platform::Ipv6Address>(&entry.address);
    if (v6 && adapter_may_carry_lan(entry.adapter_name) && !is_excluded_ipv6(*v6)) allowlist.push_back(*v6);
  }
  return allowlist;
}

// Steps that fix the network of every peer of the session.
void apply_network_settings(const BroadcastServices& services, rtc::ApiSettings& settings) {
  // A missing listing does not stop the session: settings.interfaces stays as it was and the
  // filter steps below still run.
  if (auto listing = network::interface_listing(*services.adapters); !listing) {
    log::warn(kSessionRegistryTarget,
              "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_NET_OVERRIDE_SKIPPED "
              "event_code=ORVEL_NATIVE_WEBRTC_NET_OVERRIDE_SKIPPED reason=interface_enumeration_unavailable");
  } else {
    // The listing has one entry per address, the settings one interface per adapter. An adapter
    // with one IPv4 and two IPv6 addresses comes in as three entries and goes out as one interface
    // with three addresses.
    std::map<std::string, rtc::NetworkInterface> grouped;
    for (const auto& entry : *listing) {
      auto& interface = grouped[entry.adapter_name];
      interface.name = entry.adapter_name;
      interface.addresses.push_back(address_text(entry.address));
    }
    std::vector<rtc::NetworkInterface> interfaces;
    for (auto& [name, interface] : grouped) interfaces.push_back(std::move(interface));
    settings.interfaces = std::move(interfaces);
    log::info(kSessionRegistryTarget,
              "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_NET_OVERRIDE event_code=ORVEL_NATIVE_WEBRTC_NET_OVERRIDE "
              "reason=peerkit_util_windows_ipv6_byte_order");
  }

  // Sets either the address filter or the adapter name filter, not both. Names are the fallback
  // because without a preferred address there is nothing to compare IPv4 addresses with.
  if (const auto preferred = network::preferred_lan_ipv4(*services.adapters)) {
    log::info(
        kSessionRegistryTarget,
        "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_IP_FILTER_ENABLED event_code=ORVEL_NATIVE_WEBRTC_IP_FILTER_ENABLED "
        "networkTypes=udp4,udp6 includeLoopback=true preferredIp={}",
        network::ipv4_text(*preferred));
    auto allowlist = ipv6_allowlist(*services.adapters);
    // The size is logged before the list is moved into the filter below.
    log::info(kSessionRegistryTarget,
              "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_IPV6_ALLOWLIST event_code=ORVEL_NATIVE_WEBRTC_IPV6_ALLOWLIST "
              "count={}",
              allowlist.size());
    // The filter owns its copies, so it stays valid after this function returns. It also keeps
    // this choice for the session: an address that appears later is not on its list.
    settings.ip_filter = [preferred = *preferred, allowlist = std::move(allowlist)](std::string_view address) {
      return broadcast_ip_filter(address, preferred, allowlist);
    };
  } else {
    log::warn(kSessionRegistryTarget,
              "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_IP_FILTER_FALLBACK "
              "event_code=ORVEL_NATIVE_WEBRTC_IP_FILTER_FALLBACK reason=preferred_interface_unavailable");
    settings.interface_filter = broadcast_interface_filter;
  }
  settings.network_types = {rtc::NetworkType::udp4, rtc::NetworkType::udp6};
  settings.include_loopback = true;
  settings.srtp_profiles = {rtc::SrtpProfile::aead_aes_128_gcm, rtc::SrtpProfile::aes128_cm_hmac_sha1_80};
}

}  // namespace

std::vector<std::string> broadcast_ice_server_urls(const platform::Environment& environment) {
  // The variable replaces the whole default, so its value has to bring its own scheme and port.
  auto first = environment.get(std::string(kStunServerVariable));
  if (!first) first = fmt::format("stun:{}:3478", config::kServiceHosts.service);
  return {std::move(*first), std::string(kPublicStunUrl)};
}

std::vector<rtc::VideoCodec> broadcast_h264_codecs() {
  const std::string_view profiles[] = {"42e01f", "42c01f", "42e028"};
  std::vector<rtc::VideoCodec> codecs;
  // Payload types follow the array order: 96, 97, 98. Reordering the profiles also changes the
  // track's codec, since create_broadcast_session takes the first one.
  for (std::size_t i = 0; i < std::size(profiles); ++i) {
    codecs.push_back({static_cast<std::uint8_t>(96 + i),
                      "video/H264",
                      90000,
                      0,
                      fmt::format("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id={}", profiles[i]),
                      {{"ccm", "fir"}, {"nack", "pli"}}});
  }
  return codecs;
}

bool is_excluded_ipv6(const platform::Ipv6Address& a) {
  const bool unspecified = std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
  // The first 15 bytes must be zero here too, so only the last byte tells ::1 from ::.
  const bool loopback = std::all_of(a.begin(), a.end() - 1, [](std::uint8_t b) { return b == 0; }) && a[15] == 1;
  // The mask keeps the top two bits of the second byte, as the prefix is 10 bits long: febf gives
  // 0xbf & 0xc0 = 0x80 and matches, fec0 gives 0xc0 and does not.
  const bool link_local = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
  // All 32 prefix bits count, so other 2001: addresses pass; 2001:0100:: has 0x01 in a[2].
  const bool teredo = a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x00;
  const bool six_to_four = a[0] == 0x20 && a[1] == 0x02;
  return unspecified || loopback || link_local || teredo || six_to_four;
}

bool broadcast_ip_filter(std::string_view address, const platform::Ipv4Address& preferred,
                         const std::vector<platform::Ipv6Address>& ipv6_allowlist) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  platform::Ipv4Address v4{};
  // A result of 1 means the whole text parsed. Text that is neither IPv4 nor IPv6, such as a host
  // name, fails both attempts and is refused.
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return v4 == preferred || v4[0] == 127;
  platform::Ipv6Address v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return false;
  // Holds for whatever list the caller passes; the one built by ipv6_allowlist has left these
  // addresses out already.
  if (is_excluded_ipv6(v6)) return false;
  return std::find(ipv6_allowlist.begin(), ipv6_allowlist.end(), v6) != ipv6_allowlist.end();
}

bool broadcast_interface_filter(std::string_view interface_name) {
  const auto reason = network::lan_exclusion_reason(interface_name);
  if (!reason) return true;
  log::info(kSessionRegistryTarget,
            "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_INTERFACE_FILTER_BLOCKED "
            "event_code=ORVEL_NATIVE_WEBRTC_INTERFACE_FILTER_BLOCKED interface={} reason={}",
            interface_name, *reason);
  return false;
}

Result<std::shared_ptr<BroadcastSessionHandle>> create_broadcast_session(const BroadcastServices& services,
                                                                         const std::string& session_id,
                                                                         async::Runtime& runtime) {
  // All three are dereferenced further down without another check.
  if (!services.engine || !services.environment || !services.adapters)
    return fail(std::string("Failed to register broadcast WebRTC interceptors: no WebRTC engine"));
  rtc::ApiSettings settings;
  settings.video_codecs = broadcast_h264_codecs();
  settings.default_interceptors = true;
  // A student sees the teacher's screen as soon as it is decoded: no jitter buffer beyond what decoding needs.
  settings.playout_delay = rtc::PlayoutDelay{0, 0};
  // Has to run before create_api, which takes the settings by move.
  apply_network_settings(services, settings);
  auto api = services.engine->create_api(std::move(settings));
  if (!api) return fail(fmt::format("Failed to register broadcast WebRTC interceptors: {}", api.error()));

  // The first list went away with the settings, so it is built again. The track gets its first
  // entry, 42e01f at payload type 96, which is therefore a codec the api was given.
  const auto codecs = broadcast_h264_codecs();
  if (codecs.empty()) return fail(std::string("Missing H264 codec capability for native broadcast track"));
  auto track =
      (*api)->create_video_source({codecs.front(), "teacher-broadcast-video", "halvorn-broadcast-" + session_id});
  if (!track) return fail(fmt::format("Failed to create native broadcast track: {}", track.error()));

  // One key pair and certificate per session; the engine makes both in one step.
  auto certificate = services.engine->generate_certificate();
  if (!certificate) return fail(fmt::format("Failed to generate shared broadcast key pair: {}", certificate.error()));

  // Filled in without taking the lock: until the tasks are spawned, no other code has this state.
  auto shared = std::make_shared<LockedSessionState>();
  auto& state = shared->value;
  state.session_id = session_id;
  state.stats.session_id = session_id;
  state.ice_servers = {rtc::IceServer{broadcast_ice_server_urls(*services.environment), "", ""}};
  state.certificates = {std::make_shared<const rtc::Certificate>(std::move(*certificate))};
  state.api = std::move(*api);
  state.video_track = std::move(*track);
  // now_ms reads the clock through this raw pointer, so it must be set before the keyframe window
  // below, and the runtime must outlive the state.
  state.runtime = &runtime;
  state.engine = services.engine;
  state.record_warning = services.record_warning;
  state.keyframe_controller->value.window_started_at_ms = state.now_ms();

  // The sending end goes into the handle and the receiving end to the actor, so requests made
  // through the handle reach the state by way of the actor.
  auto [requests, receiver] = async::make_unbounded_channel<BroadcastSessionRequest>();
  auto handle = std::make_shared<BroadcastSessionHandle>(session_id, shared, std::move(requests));
  // Nothing below can return a failure, so a failed creation leaves no task running. Each task
  // shares ownership of the state.
  runtime.spawn(run_idle_keyframe_keepalive(shared), "broadcast-idle-keepalive");
  runtime.spawn(run_peer_network_sampler(shared, runtime), "broadcast-net-sampler");
  runtime.spawn(run_broadcast_session_actor(std::move(receiver), shared), "broadcast-session-actor");
  return handle;
}

async::Task<> shut_down_broadcast_sessions(async::AsyncMutex& lock, BroadcastSessionMap& sessions) {
  // Swapping into a local map keeps the lock short and lets the waits below run without it. A
  // session inserted after the swap is not part of this shutdown.
  BroadcastSessionMap taken;
  {
    auto guard = co_await lock.lock();
    taken.swap(sessions);
  }
  for (auto& [session_id, handle] : taken) {
    auto shutdown = handle->shutdown();
    // Sessions are shut down one after another; a failure is logged and the loop goes on to the
    // next.
    if (auto done = co_await std::move(shutdown); !done)
      log::warn(kSessionRegistryTarget, "[NativeBroadcast] Broadcast session shutdown failed session={} error={}",
                session_id, done.error());
  }
}

Result<std::shared_ptr<BroadcastSessionHandle>> screenshare_broadcast_get_or_create_session(
    BroadcastSessionMap& sessions, const BroadcastServices& services, async::Runtime* runtime,
    const std::string& session_id) {
  // A stored session is returned even when `runtime` is null; only creating one needs it.
  if (auto found = sessions.find(session_id); found != sessions.end()) return found->second;
  Result<std::shared_ptr<BroadcastSessionHandle>> created =
      runtime ? create_broadcast_session(services, session_id, *runtime)
              : fail(fmt::format("Broadcast session actor runtime unavailable for session {}: {}", session_id,
                                 "no asynchronous runtime on this thread"));
  // A failure leaves the map untouched, so the next call with this id tries again.
  if (!created) {
    services.record_failure("screenshare_broadcast_get_or_create_session", created.error(),
                            {{"session_id", session_id}});
    return created;
  }
  sessions.emplace(session_id, *created);
  return created;
}

}  // namespace tovanta::screenshare::broadcast
