#pragma once
// The adapter of the IPv4 default route and the machine's preferred LAN address: the address that peers in the
// same class room should reach. Both read the adapters afresh on every call; neither reports a failure.

#include <cstdint>
#include <optional>
#include <vector>

#include "network_shared/interface_listing.h"
#include "platform/network_adapters.h"

namespace tovanta::network {

struct DefaultRouteLink {
  std::uint32_t if_type = 0;
  std::uint64_t transmit_link_speed = 0;  // bits per second as the system reports them
  std::uint64_t receive_link_speed = 0;
};

struct DefaultRouteLinkInfo {
  std::optional<DefaultRouteLink> link;  // present when the default-route adapter is up
  // Every IPv4 address of an up adapter outside 127.0.0.0/8 and 169.254.0.0/16, without repeats, first seen first.
  std::vector<Ipv4Address> up_ipv4_addresses;
  std::optional<Ipv4Address> default_route_ipv4;  // the first such address of the default-route adapter
};

// Every failure leaves the fields it would have filled empty (and logs a warning).
DefaultRouteLinkInfo default_route_link_info(const platform::NetworkAdapters& source);

// The first Wi-Fi, Ethernet and other address that survive the VPN, loopback, virtual and down-adapter filters are
// the candidates; the default route's address wins when it is one of them, else Wi-Fi, Ethernet, other in that
// order. None when no entry survives.
std::optional<Ipv4Address> preferred_lan_ipv4(const platform::NetworkAdapters& source);

}  // namespace tovanta::network
