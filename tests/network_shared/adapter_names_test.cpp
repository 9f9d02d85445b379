/*
 * Checks how network adapter names are sorted into VPN, virtual, Wi-Fi and Ethernet, and which
 * reason, if any, keeps a name out of the LAN set. The four yes/no tests are independent, so one
 * name can satisfy several, while the exclusion gives a single reason. Besides the main table,
 * separate tests cover the Korean Ethernet name and lower-casing beyond ASCII.
 */
#include "network_shared/adapter_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovanta::network {
namespace {

// One adapter name with the expected result of all five functions; nullopt in `exclusion` means
// that the adapter is kept.
struct NameCase {
  std::string name;
  bool vpn, virtual_adapter, wifi, ethernet;
  std::optional<std::string_view> exclusion;
};

// The lists are substring tests on the Unicode lower-cased name; the exclusion table runs after the VPN and the
// virtual lists, so the first matching list decides.
TEST(AdapterNames, ListsAndExclusionReasons) {
  // Some rows pin the order of the checks. "vEthernet (WSL)" counts as Ethernet too, yet is
  // excluded as virtual. "Teredo Tunneling Pseudo-Interface" is caught by the VPN list, while
  // "Pseudo-Interface 1" reaches the pseudo entry. "Npcap Loopback Adapter" is reported as
  // loopback, not as packet capture. "Tailscale" is not a VPN name, but the table still excludes
  // it. U+3000 is a wide space, so that name counts as empty.
  const NameCase cases[] = {
      {"Ethernet", false, false, false, true, std::nullopt},
      {"Wi-Fi", false, false, true, false, std::nullopt},
      {"WLAN 2", false, false, true, false, std::nullopt},
      {"Intel(R) Wireless-AC 9560", false, false, true, true, std::nullopt},
      {"Realtek PCIe GbE Family Controller", false, false, false, true, std::nullopt},
      {"Local Area Connection* 3", false, false, false, true, std::nullopt},
      {"802.11n USB", false, false, true, false, std::nullopt},
      {"ETHERNET 3", false, false, false, true, std::nullopt},
      {"eth0", false, false, false, true, std::nullopt},
      {"NordLynx", true, false, false, false, "vpn_or_tunnel_adapter"},
      {"TAP-Windows Adapter V9", true, false, false, false, "vpn_or_tunnel_adapter"},
      {"OpenVPN Data Channel Offload", true, false, false, false, "vpn_or_tunnel_adapter"},
      {"WireGuard Tunnel", true, false, false, false, "vpn_or_tunnel_adapter"},
      // "virtualbox" holds "virtual": the VPN list wins.
      {"VirtualBox Host-Only Network", true, true, false, false, "vpn_or_tunnel_adapter"},
      {"vEthernet (WSL)", false, true, false, true, "virtual_adapter"},
      {"VMware Network Adapter VMnet8", false, true, false, false, "virtual_adapter"},
      {"Docker Desktop", false, true, false, false, "virtual_adapter"},
      {"Bluetooth Network Connection", false, false, false, false, "bluetooth_adapter"},
      {"Npcap Loopback Adapter", false, false, false, false, "loopback_adapter"},
      {"Npcap Packet Driver", false, false, false, false, "packet_capture_adapter"},
      {"Teredo Tunneling Pseudo-Interface", true, false, false, false, "vpn_or_tunnel_adapter"},
      {"Pseudo-Interface 1", false, false, false, false, "pseudo_adapter"},
      {"isatap.{1234}", false, false, false, false, "isatap_tunnel"},
      {"Tailscale", false, false, false, false, "vpn_mesh_adapter"},
      {"ZeroTier One [8056c2e21c000001]", false, false, false, false, "vpn_mesh_adapter"},
      {"Hamachi", false, false, false, false, "vpn_mesh_adapter"},
      {"", false, false, false, false, "empty_interface_name"},
      {"   ", false, false, false, false, "empty_interface_name"},
      {"\u3000\t", false, false, false, false, "empty_interface_name"},
  };
  for (const auto& c : cases) {
    // Adds the adapter name to a failure message, since the checks below are the same for every
    // row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_vpn_adapter_name(c.name), c.vpn);
    EXPECT_EQ(is_virtual_adapter_name(c.name), c.virtual_adapter);
    EXPECT_EQ(is_wifi_adapter_name(c.name), c.wifi);
    EXPECT_EQ(is_ethernet_adapter_name(c.name), c.ethernet);
    EXPECT_EQ(lan_exclusion_reason(c.name), c.exclusion);
  }
}

TEST(AdapterNames, KoreanEthernetIsAPrefixOnTheUnchangedName) {
  EXPECT_TRUE(is_ethernet_adapter_name("이더넷"));
  EXPECT_TRUE(is_ethernet_adapter_name("이더넷 2"));
  // The word is present but not at the start, so a substring test would wrongly accept this name.
  EXPECT_FALSE(is_ethernet_adapter_name("USB 이더넷"));
  EXPECT_FALSE(is_wifi_adapter_name("이더넷 2"));
  // Being recognised as Ethernet is not enough; the name must also pass the exclusion lists.
  EXPECT_EQ(lan_exclusion_reason("이더넷 2"), std::nullopt);
}

TEST(AdapterNames, LowerCasingIsFullUnicode) {
  // U+0130 (I with dot above) lower-cases to "i" plus a combining dot, so "WİFİ" holds no "wifi".
  EXPECT_FALSE(is_wifi_adapter_name("W\u0130F\u0130"));
  // The accented capital in front must not disturb the lower-casing of "VPN" after it.
  EXPECT_TRUE(is_vpn_adapter_name("\u00C9TUDIANTS VPN"));
  // The plain ASCII counterpart of the dotted case above, which does match.
  EXPECT_TRUE(is_wifi_adapter_name("WI-FI"));
}

}  // namespace
}  // namespace tovanta::network
