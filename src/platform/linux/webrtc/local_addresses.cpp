/*
 * Lists the host's addresses through getifaddrs and narrows a list of interfaces to the addresses
 * ICE may gather on. The two steps share no state: selection takes the enumerated interfaces as an
 * argument and ignores them when the settings hold a fixed list. Addresses travel as text, so
 * family and loopback are worked out from the string.
 */
#include "platform/linux/webrtc/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>

namespace tovanta::platform::webrtc::gst {

namespace {

bool is_ipv6(const std::string& address) { return address.find(':') != std::string::npos; }

bool is_loopback(const std::string& address) {
  if (is_ipv6(address)) {
    in6_addr a{};
    // Text that inet_pton cannot parse counts as not loopback.
    return inet_pton(AF_INET6, address.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
  }
  return address.rfind("127.", 0) == 0;
}

}  // namespace

std::vector<NetworkInterface> enumerate_host_interfaces() {
  std::vector<NetworkInterface> interfaces;
  ifaddrs* list = nullptr;
  // A failed call gives the same empty list as a host with no usable interface.
  if (getifaddrs(&list) != 0) return interfaces;
  std::map<std::string, std::size_t> index;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    if (inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
    // getifaddrs yields one entry per address, so an interface's name can recur. The map holds
    // positions in the vector, which stay valid when it grows: eth0's IPv4 entry creates slot 0,
    // and its IPv6 entry finds slot 0 and appends there.
    auto [it, added] = index.try_emplace(entry->ifa_name, interfaces.size());
    if (added) interfaces.push_back({entry->ifa_name, {}});
    interfaces[it->second].addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return interfaces;
}

std::vector<std::string> select_local_addresses(const ApiSettings& settings,
                                                const std::vector<NetworkInterface>& host_interfaces) {
  const auto& interfaces = settings.interfaces ? *settings.interfaces : host_interfaces;
  const auto& types = settings.network_types;
  // An empty type list allows both families; a list with only udp4 leaves v6 false.
  const bool v4 = types.empty() || std::ranges::find(types, NetworkType::udp4) != types.end();
  const bool v6 = types.empty() || std::ranges::find(types, NetworkType::udp6) != types.end();
  std::vector<std::string> out;
  for (const auto& interface : interfaces) {
    if (settings.interface_filter && !settings.interface_filter(interface.name)) continue;
    for (const auto& address : interface.addresses) {
      if (is_ipv6(address) ? !v6 : !v4) continue;
      if (is_loopback(address) && !settings.include_loopback) continue;
      if (settings.ip_filter && !settings.ip_filter(address)) continue;
      if (std::ranges::find(out, address) == out.end()) out.push_back(address);
    }
  }
  return out;
}

}  // namespace tovanta::platform::webrtc::gst
