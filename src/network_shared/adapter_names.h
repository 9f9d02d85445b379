#pragma once
// Name tests on network adapter names. Every keyword is looked for anywhere in the fully lower-cased name, so
// "Intel(R) Wi-Fi 6 AX201" and "이더넷 2" classify the same on every machine.

#include <optional>
#include <string_view>

namespace tovanta::network {

// VPN and tunnel adapters (the list includes "virtual", so every virtual-machine adapter whose name says so too).
bool is_vpn_adapter_name(std::string_view name);
// Virtual switches and container or virtual-machine adapters.
bool is_virtual_adapter_name(std::string_view name);
bool is_wifi_adapter_name(std::string_view name);
// Also true when the unchanged name begins with "이더넷". Independent of is_wifi_adapter_name.
bool is_ethernet_adapter_name(std::string_view name);

// Why an adapter with this name is no LAN path ("vpn_or_tunnel_adapter", "loopback_adapter", ...), or none when
// the name does not rule it out.
std::optional<std::string_view> lan_exclusion_reason(std::string_view name);

}  // namespace tovanta::network
