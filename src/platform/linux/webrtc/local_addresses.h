#pragma once
// The local addresses handed to the ICE agent: the fixed interface list or the host's own, narrowed by the
// settings' network types, loopback choice and filters.

#include <string>
#include <vector>

#include "platform/webrtc.h"

namespace tovanta::platform::webrtc::gst {

// The host's interfaces with their IPv4 and IPv6 addresses, in enumeration order.
std::vector<NetworkInterface> enumerate_host_interfaces();

// The addresses to gather on, in order, without duplicates.
std::vector<std::string> select_local_addresses(const ApiSettings& settings,
                                                const std::vector<NetworkInterface>& host_interfaces);

}  // namespace tovanta::platform::webrtc::gst
