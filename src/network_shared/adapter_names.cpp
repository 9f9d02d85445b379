/*
 * Classifies network adapters purely by looking for keywords in their names. The four yes/no tests
 * are independent of one another, so one name can satisfy several, and the order in which a caller
 * asks them matters. The exclusion check lower-cases the name once, then tries blankness, VPN
 * words, virtual words and a table of single keywords; the first hit decides the reason. The
 * reasons returned are views of string literals, so they stay valid after the call.
 */
#include "network_shared/adapter_names.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text.h"

namespace tovanta::network {
namespace {

constexpr std::array<std::string_view, 9> kVpnKeywords = {"nordvpn",   "nordlynx", "openvpn", "tap-",  "tun-",
                                                          "wireguard", "vpn",      "virtual", "tunnel"};
constexpr std::array<std::string_view, 7> kVirtualKeywords = {"vethernet", "docker",  "virtualbox", "vmware",
                                                              "vmnet",     "hyper-v", "wsl"};
constexpr std::array<std::string_view, 5> kWifiKeywords = {"wi-fi", "wifi", "wlan", "wireless", "802.11"};
constexpr std::array<std::string_view, 5> kEthernetKeywords = {"ethernet", "eth", "local area connection", "realtek",
                                                               "intel"};
constexpr std::string_view kKoreanEthernetPrefix = "이더넷";

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kExclusions = {{
    {"loopback", "loopback_adapter"},
    {"bluetooth", "bluetooth_adapter"},
    {"npcap", "packet_capture_adapter"},
    {"pseudo", "pseudo_adapter"},
    {"teredo", "teredo_tunnel"},
    {"isatap", "isatap_tunnel"},
    {"tailscale", "vpn_mesh_adapter"},
    {"zerotier", "vpn_mesh_adapter"},
    {"hamachi", "vpn_mesh_adapter"},
}};

template <std::size_t N>
bool contains_any(std::string_view lowered, const std::array<std::string_view, N>& keywords) {
  return std::ranges::any_of(keywords, [&](std::string_view keyword) { return lowered.contains(keyword); });
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// True when valid UTF-8 text holds nothing but Unicode white space.
bool is_blank_text(std::string_view text) {
  // Decodes one code point per round; an empty text never enters the loop and counts as blank.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // A sequence cut off at the end counts as not blank, and this test keeps the loop below from
    // reading past the text.
    if (i + length > text.size()) return false;
    // The shift leaves the payload bits of the lead byte: for E3 80 80, length 3 gives the mask
    // 0x0f, hence 3, and two rounds of six bits make 0x3000, a white space.
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    if (!is_unicode_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace

bool is_vpn_adapter_name(std::string_view name) { return contains_any(text::to_lower(name), kVpnKeywords); }

bool is_virtual_adapter_name(std::string_view name) { return contains_any(text::to_lower(name), kVirtualKeywords); }

bool is_wifi_adapter_name(std::string_view name) { return contains_any(text::to_lower(name), kWifiKeywords); }

bool is_ethernet_adapter_name(std::string_view name) {
  return name.starts_with(kKoreanEthernetPrefix) || contains_any(text::to_lower(name), kEthernetKeywords);
}

std::optional<std::string_view> lan_exclusion_reason(std::string_view name) {
  const std::string lowered = text::to_lower(name);
  if (is_blank_text(lowered)) return "empty_interface_name";
  // Comes before the table, so "Teredo Tunneling Pseudo-Interface" is reported as
  // vpn_or_tunnel_adapter because of "tunnel", not as teredo_tunnel.
  if (contains_any(lowered, kVpnKeywords)) return "vpn_or_tunnel_adapter";
  if (contains_any(lowered, kVirtualKeywords)) return "virtual_adapter";
  for (const auto& [keyword, reason] : kExclusions) {
    if (lowered.contains(keyword)) return reason;
  }
  return std::nullopt;
}

}  // namespace tovanta::network
