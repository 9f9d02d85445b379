/*
 * Picks the IPv4 address to offer to peers on the LAN. A first pass over the adapters finds the
 * default route's link and address and the addresses of adapters that are up; a second pass, over
 * a fresh listing, uses that result to filter entries and keeps one candidate per kind of adapter.
 * The choice then prefers the default route's address if it is among the candidates. The passes
 * must run in this order, and a failed lookup only leaves its results empty.
 */
#include "network_shared/lan_choice.h"

#include <algorithm>
#include <string>
#include <variant>

#include "core/log.h"
#include "network_shared/adapter_names.h"

namespace tovanta::network {
namespace {

constexpr std::string_view kLanChoiceTarget = "Tovanta::network_shared";

bool holds(const std::vector<Ipv4Address>& addresses, const Ipv4Address& address) {
  return std::ranges::find(addresses, address) != addresses.end();
}

enum class LanKind { wifi, ethernet, other };

LanKind classify(std::string_view name) {
  // Wi-Fi is tested first because a name can match both lists: "Intel(R) Wi-Fi 6 AX201" also
  // contains "intel", an Ethernet keyword.
  if (is_wifi_adapter_name(name)) return LanKind::wifi;
  if (is_ethernet_adapter_name(name)) return LanKind::ethernet;
  return LanKind::other;
}

struct LanCandidates {
  std::optional<Ipv4Address> wifi;
  std::optional<Ipv4Address> ethernet;
  std::optional<Ipv4Address> other;

  std::optional<Ipv4Address>& of(LanKind kind) {
    return kind == LanKind::wifi ? wifi : kind == LanKind::ethernet ? ethernet : other;
  }
  bool holds(const Ipv4Address& address) const { return wifi == address || ethernet == address || other == address; }
};

std::string_view found_line_kind(LanKind kind) {
  return kind == LanKind::wifi ? "Wi-Fi" : kind == LanKind::ethernet ? "Ethernet" : "other";
}

LanCandidates collect_candidates(const platform::NetworkAdapters& source, const DefaultRouteLinkInfo& probe) {
  LanCandidates candidates;
  auto listing = interface_listing(source);
  if (!listing) return candidates;
  for (const auto& entry : *listing) {
    if (is_vpn_adapter_name(entry.adapter_name)) {
      log::info(kLanChoiceTarget, "[Network] Skipping VPN adapter: {}", entry.adapter_name);
      continue;
    }
    const auto* address = std::get_if<Ipv4Address>(&entry.address);
    if (address == nullptr || is_loopback_or_link_local(*address)) continue;
    // Has to precede classify, which would take "vEthernet (Default Switch)" for Ethernet on
    // account of "eth".
    if (is_virtual_adapter_name(entry.adapter_name)) continue;
    // An empty list means the probe failed or found no usable address, so the filter is switched
    // off instead of rejecting everything.
    if (!probe.up_ipv4_addresses.empty() && !holds(probe.up_ipv4_addresses, *address)) {
      log::info(kLanChoiceTarget, "[Network] Skipping down or unroutable interface: {} ({})", entry.adapter_name,
                ipv4_text(*address));
      continue;
    }
    const LanKind kind = classify(entry.adapter_name);
    auto& slot = candidates.of(kind);
    // The first entry of each kind keeps the slot, so the listing's order decides between two
    // Wi-Fi adapters.
    if (slot) continue;
    slot = *address;
    log::info(kLanChoiceTarget, "[Network] Found {} interface: {} ({})", found_line_kind(kind), entry.adapter_name,
              ipv4_text(*address));
  }
  return candidates;
}

}  // namespace

DefaultRouteLinkInfo default_route_link_info(const platform::NetworkAdapters& source) {
  DefaultRouteLinkInfo info;
  auto adapters = source.adapters();
  if (!adapters) {
    log::warn(kLanChoiceTarget, "[Network] GetAdaptersAddresses failed: {}", adapters.error().code);
    return info;
  }
  // Without a route index the loop still collects the up addresses; only the link and the default
  // route address stay empty.
  std::optional<std::uint32_t> route_index;
  if (auto index = source.default_route_index()) {
    log::info(kLanChoiceTarget, "[Network] Default route ifIndex={}", *index);
    route_index = *index;
  } else {
    log::warn(kLanChoiceTarget, "[Network] GetBestInterfaceEx failed: {}", index.error().code);
  }
  for (const auto& adapter : *adapters) {
    if (!adapter.up) continue;
    const bool on_route = route_index && adapter.ipv4_index == *route_index;
    // Set before the addresses are looked at, so the link can be present while default_route_ipv4
    // is absent, for instance when the adapter has only a 169.254.x.x address.
    if (on_route && !info.link) {
      info.link = DefaultRouteLink{adapter.if_type, adapter.transmit_link_speed, adapter.receive_link_speed};
    }
    for (const auto& any : adapter.unicast_addresses) {
      const auto* address = std::get_if<Ipv4Address>(&any);
      if (address == nullptr || is_loopback_or_link_local(*address)) continue;
      if (!holds(info.up_ipv4_addresses, *address)) {
        info.up_ipv4_addresses.push_back(*address);
        log::info(kLanChoiceTarget, "[Network] Adapter up IPv4: {} ifIndex={}", ipv4_text(*address),
                  adapter.ipv4_index);
      }
      // Stands outside the repeat check, so an address already listed for an earlier adapter can
      // still become the default route's.
      if (on_route && !info.default_route_ipv4) {
        info.default_route_ipv4 = *address;
        log::info(kLanChoiceTarget, "[Network] Default route IPv4: {}", ipv4_text(*address));
      }
    }
  }
  return info;
}

std::optional<Ipv4Address> preferred_lan_ipv4(const platform::NetworkAdapters& source) {
  const DefaultRouteLinkInfo probe = default_route_link_info(source);
  const LanCandidates candidates = collect_candidates(source, probe);

  std::optional<Ipv4Address> choice;
  if (probe.default_route_ipv4 && candidates.holds(*probe.default_route_ipv4)) {
    choice = probe.default_route_ipv4;
  } else {
    choice = candidates.wifi ? candidates.wifi : candidates.ethernet ? candidates.ethernet : candidates.other;
  }
  if (!choice) {
    log::warn(kLanChoiceTarget, "[Network] No suitable network interface found");
    return std::nullopt;
  }
  // choice holds a value here, so an empty slot cannot match. If one address sits in both slots,
  // the log says Ethernet, although the choice itself prefers Wi-Fi.
  const std::string_view kind = candidates.ethernet == choice ? "Ethernet"
                                : candidates.wifi == choice   ? "Wi-Fi"
                                                              : "other";
  log::info(kLanChoiceTarget, "[Network] Selected {} interface as the preferred LAN path: {}", kind,
            ipv4_text(*choice));
  return choice;
}

}  // namespace tovanta::network
