/*
 * Checks which one IPv4 address is preferred as the LAN address of a machine, and what is reported
 * about the link behind its default route. The machine is a fake: a test adds named adapters with
 * their addresses, sets the index of the default route and compares the outcome. The log lines are
 * compared too, as they show why an adapter was skipped or taken. Nothing is cached between calls,
 * so a test can change the fake and ask again.
 */
#include "network_shared/lan_choice.h"

#include <gtest/gtest.h>

#include "fakes/capture_sink.h"
#include "fakes/fake_network_adapters.h"

namespace tovanta::network {
namespace {

using fakes::ipv4;

// Reduces the records to their texts in the order logged, so that a whole run can be compared with
// one list.
std::vector<std::string> messages(fakes::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& record : sink.records()) out.push_back(record.message);
  return out;
}

class LanChoiceTest : public ::testing::Test {
 protected:
  fakes::ScopedCapture capture;
  fakes::FakeNetworkAdapters machine;

  // Asks the fake machine afresh on each call and gives the address as text; no suitable address
  // stays nullopt.
  std::optional<std::string> choice() {
    const auto address = preferred_lan_ipv4(machine);
    return address ? std::optional(ipv4_text(*address)) : std::nullopt;
  }
};

TEST_F(LanChoiceTest, WifiWithTheDefaultRouteAndAVpnThatIsNeverChosen) {
  machine.add("NordLynx", 3, {"10.5.0.2"});
  machine.add("Ethernet", 7, {"192.168.0.20"});
  machine.add("Wi-Fi", 12, {"192.168.1.30"}, platform::kIfTypeWireless);
  machine.route_index = 12;

  EXPECT_EQ(choice(), "192.168.1.30");
  // The order shows two passes. The first logs the route and the address of each adapter that is
  // up, the VPN included; only the second drops the VPN and sorts the rest into kinds.
  EXPECT_EQ(messages(capture.sink()), (std::vector<std::string>{
                                          "[Network] Default route ifIndex=12",
                                          "[Network] Adapter up IPv4: 10.5.0.2 ifIndex=3",
                                          "[Network] Adapter up IPv4: 192.168.0.20 ifIndex=7",
                                          "[Network] Adapter up IPv4: 192.168.1.30 ifIndex=12",
                                          "[Network] Default route IPv4: 192.168.1.30",
                                          "[Network] Skipping VPN adapter: NordLynx",
                                          "[Network] Found Ethernet interface: Ethernet (192.168.0.20)",
                                          "[Network] Found Wi-Fi interface: Wi-Fi (192.168.1.30)",
                                          "[Network] Selected Wi-Fi interface as the preferred LAN path: 192.168.1.30",
                                      }));
  EXPECT_EQ(capture.sink().records().front().target, "Tovanta::network_shared");
}

TEST_F(LanChoiceTest, DefaultRouteOnEthernetBeatsWifiAndOtherwiseWifiWins) {
  machine.add("Wi-Fi", 12, {"192.168.1.30"});
  machine.add("이더넷 2", 7, {"192.168.0.20"});
  machine.route_index = 7;
  // The route has index 7, the Ethernet adapter, and that outweighs Wi-Fi although Wi-Fi was added
  // first. The Korean adapter name is recognized as Ethernet.
  EXPECT_EQ(choice(), "192.168.0.20");
  EXPECT_TRUE(capture.sink().contains("[Network] Found Ethernet interface: 이더넷 2 (192.168.0.20)"));
  EXPECT_TRUE(capture.sink().contains("[Network] Selected Ethernet interface as the preferred LAN path: 192.168.0.20"));

  machine.route_index.reset();
  // A failed route lookup is logged but does not end the choice; without a route to decide, Wi-Fi
  // comes before Ethernet.
  EXPECT_EQ(choice(), "192.168.1.30");
  EXPECT_TRUE(capture.sink().contains("[Network] GetBestInterfaceEx failed: 101"));
}

TEST_F(LanChoiceTest, OnlyTheFirstAddressOfEachKindIsACandidate) {
  machine.add("Wi-Fi", 4, {"192.168.1.30"});
  machine.add("Wi-Fi 2", 5, {"192.168.2.40"});
  machine.route_index = 5;
  // The route points to the second Wi-Fi adapter, but only the first of a kind was kept, so the
  // route matches no candidate and the usual order applies.
  EXPECT_EQ(choice(), "192.168.1.30");

  // A default route on an adapter the filters skip does not count either.
  machine.list.clear();
  machine.add("USB 이더넷", 8, {"10.0.0.8"});
  machine.add("vEthernet (Default Switch)", 9, {"172.20.0.1"});
  machine.route_index = 9;
  EXPECT_EQ(choice(), "10.0.0.8");
  // The name contains the same Korean word as the Ethernet adapter in the test above, yet it
  // counts as the other kind.
  EXPECT_TRUE(capture.sink().contains("[Network] Found other interface: USB 이더넷 (10.0.0.8)"));
  EXPECT_TRUE(capture.sink().contains("[Network] Selected other interface as the preferred LAN path: 10.0.0.8"));
  // The name followed by " (" is how a found adapter is logged, so its absence shows that the
  // virtual one never became a candidate.
  EXPECT_FALSE(capture.sink().contains("vEthernet (Default Switch) ("));
}

TEST_F(LanChoiceTest, LoopbackLinkLocalAndIpv6AreNeverCandidates) {
  auto& loopback = machine.add("Loopback Pseudo-Interface 1", 1, {"127.0.0.1"});
  loopback.unicast_addresses.emplace_back(fakes::ipv6_link_local(1));
  // 169.254.x.x is the IPv4 link-local range, which a machine gives itself when it gets no address
  // from the network.
  machine.add("Ethernet", 2, {"169.254.3.4"}).unicast_addresses.emplace_back(fakes::ipv6_link_local(2));
  EXPECT_EQ(choice(), std::nullopt);
  const auto records = capture.sink().records();
  EXPECT_EQ(records.back().message, "[Network] No suitable network interface found");
  EXPECT_EQ(records.back().level, log::Level::warn);
}

TEST_F(LanChoiceTest, AddressesOfDownAdaptersAreSkippedWhileAnUpAddressIsKnown) {
  machine.add("Wi-Fi", 3, {"192.168.1.30"}).up = false;
  machine.add("Npcap Loopback Adapter", 4, {"192.168.56.1"});  // the choice does not consult the exclusion table
  EXPECT_EQ(choice(), "192.168.56.1");
  EXPECT_TRUE(capture.sink().contains("[Network] Skipping down or unroutable interface: Wi-Fi (192.168.1.30)"));

  // No up address at all: the down filter is off and the Wi-Fi address is kept.
  machine.list.back().up = false;
  // With both adapters down, neither is filtered out, and Wi-Fi is preferred again.
  EXPECT_EQ(choice(), "192.168.1.30");
}

TEST_F(LanChoiceTest, ListingFailureLeavesNoCandidates) {
  machine.add("Ethernet", 2, {"192.168.0.20"});
  // The failure leads to an empty choice, not an error; only its code 12 shows up in the log.
  machine.adapters_failure = platform::AdapterError{12, "Cannot allocate memory (os error 12)"};
  EXPECT_EQ(choice(), std::nullopt);
  EXPECT_TRUE(capture.sink().contains("[Network] GetAdaptersAddresses failed: 12"));
  EXPECT_EQ(machine.adapter_reads, 2);  // the probe and the listing, nothing cached
}

TEST_F(LanChoiceTest, DefaultRouteLinkComesFromTheFirstUpAdapterOnTheRoute) {
  machine.add("Ethernet", 2, {"192.168.0.20", "192.168.0.21"});
  auto& wifi = machine.add("Wi-Fi", 3, {"192.168.0.20", "10.1.1.1"}, platform::kIfTypeWireless);
  wifi.transmit_link_speed = 866'700'000;
  wifi.receive_link_speed = 433'300'000;
  machine.route_index = 3;

  const auto info = default_route_link_info(machine);
  ASSERT_TRUE(info.link);
  EXPECT_EQ(info.link->if_type, platform::kIfTypeWireless);
  EXPECT_EQ(info.link->transmit_link_speed, 866'700'000u);
  EXPECT_EQ(info.link->receive_link_speed, 433'300'000u);
  // 192.168.0.20 was seen first on the Ethernet adapter, yet it is the route adapter's first address too.
  EXPECT_EQ(info.default_route_ipv4, ipv4("192.168.0.20"));
  // Four addresses go in and three come out: the repeated one is listed once, at the place where
  // it was first seen.
  EXPECT_EQ(info.up_ipv4_addresses, (std::vector{ipv4("192.168.0.20"), ipv4("192.168.0.21"), ipv4("10.1.1.1")}));

  // The route still points to index 3, but that adapter is now down. The Ethernet adapter, though
  // up, does not stand in for it, so both link and address are missing.
  machine.list[1].up = false;
  const auto down = default_route_link_info(machine);
  EXPECT_FALSE(down.link);
  EXPECT_FALSE(down.default_route_ipv4);
}

}  // namespace
}  // namespace tovanta::network
