#pragma once
// The machine's addresses as one listing (an entry per unicast address of every adapter, whatever its state) and
// the IPv4 helpers the LAN routines share.

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/network_adapters.h"

namespace tovanta::network {

using platform::IpAddress;
using platform::Ipv4Address;

struct ListingEntry {
  std::string adapter_name;
  IpAddress address;
};

// In the system's adapter order and, within an adapter, its address order. Fails with the system's message text.
Result<std::vector<ListingEntry>> interface_listing(const platform::NetworkAdapters& source);

std::string ipv4_text(const Ipv4Address& address);  // dotted decimal
// 127.0.0.0/8 or 169.254.0.0/16: never a path to another machine.
bool is_loopback_or_link_local(const Ipv4Address& address);

}  // namespace tovanta::network
