// Session registry and set-up: one session per id, the ICE server list and the address filters.

#include <gtest/gtest.h>

#include "screenshare/broadcast/broadcast_support.h"

namespace tovanta::broadcast_test {
namespace {

using platform::Ipv4Address;
using platform::Ipv6Address;

// Covers how a session is found or built by its id, and how the engine settings are derived from
// the environment and the network adapters. The settings tests change the fixture's adapters
// first, then make a session and read the settings the fake engine recorded, so changes made
// afterwards would not show in them. The two table tests call the URL and address functions
// directly. This helper parses the IPv6 texts and records a test failure for one that inet_pton
// rejects.
Ipv6Address v6(const char* text) {
  Ipv6Address out{};
  EXPECT_EQ(inet_pton(AF_INET6, text, out.data()), 1) << text;
  return out;
}

TEST_F(BroadcastTest, SameSessionIdGivesTheSameHandleWithoutRebuilding) {
  bc::BroadcastSessionMap sessions;
  auto first = bc::screenshare_broadcast_get_or_create_session(sessions, services(), &runtime, "room-1");
  auto again = bc::screenshare_broadcast_get_or_create_session(sessions, services(), &runtime, "room-1");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  // One recorded set of settings and one certificate prove that the second call built nothing,
  // beyond returning the same pointer.
  EXPECT_EQ(engine->fake.api_settings().size(), 1u);
  EXPECT_EQ(engine->fake.certificates_generated(), 1u);
  // The teacher's screen is shown as soon as it is decoded.
  EXPECT_EQ(engine->fake.api_settings().front().playout_delay, (rtc::PlayoutDelay{0, 0}));

  // Ids are compared with their case, so "Room-1" is a second session.
  auto other_case = bc::screenshare_broadcast_get_or_create_session(sessions, services(), &runtime, "Room-1");
  ASSERT_TRUE(other_case);
  EXPECT_NE(other_case->get(), first->get());
  EXPECT_EQ(sessions.size(), 2u);
}

TEST_F(BroadcastTest, FailedCreationInsertsNothingAndTheNextCallBuildsTheSession) {
  bc::BroadcastSessionMap sessions;
  // Fails one certificate only, which lets the last call of this test succeed with the same id.
  engine->fake.fail_next("generate_certificate", "no entropy");
  auto failed = bc::screenshare_broadcast_get_or_create_session(sessions, services(), &runtime, "s");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to generate shared broadcast key pair: no entropy");
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(logged("[monitoring][command] screenshare_broadcast_get_or_create_session failed: "
                   "Failed to generate shared broadcast key pair: no entropy")
                .size(),
            1u);

  // A null runtime is reported as an error naming the session.
  auto no_runtime = bc::screenshare_broadcast_get_or_create_session(sessions, services(), nullptr, "s");
  ASSERT_FALSE(no_runtime);
  EXPECT_TRUE(no_runtime.error().starts_with("Broadcast session actor runtime unavailable for session s: "));

  EXPECT_TRUE(bc::screenshare_broadcast_get_or_create_session(sessions, services(), &runtime, "s"));
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(BroadcastIceServers, StunUrlTable) {
  struct Case {
    std::optional<std::string> variable;
    std::string first;
  };
  // An unset variable and an empty one differ: only the unset one falls back to the default URL.
  const Case cases[] = {
      {std::nullopt, "stun:api.tovanta.example:3478"},
      {"stun:10.0.0.2:3478", "stun:10.0.0.2:3478"},
      {" stun:padded:3478 ", " stun:padded:3478 "},  // used as it stands
      {"", ""},                                      // an empty value stays empty
  };
  for (const auto& c : cases) {
    fakes::FakeEnvironment environment;
    if (c.variable) environment.set("VORDA_APP_STUN_SERVER", *c.variable);
    const auto urls = bc::broadcast_ice_server_urls(environment);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], c.first);
    // The second URL does not depend on the variable.
    EXPECT_TRUE(urls[1].starts_with("stun:") && urls[1].ends_with(":19302")) << urls[1];
  }
}

TEST(BroadcastIpFilter, AddressTable) {
  const Ipv4Address preferred{192, 168, 1, 20};
  const std::vector<Ipv6Address> allowlist = {v6("2400:cb00::20"), v6("fd00::20")};
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"192.168.1.20", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"10.0.0.5", false},
      {"192.168.1.21", false},
      {"2400:cb00::20", true},
      {"fd00::20", true},
      {"2400:cb00::21", false},
      {"::", false},
      {"::1", false},
      {"fe80::20", false},
      {"febf::1", false},
      {"2001:0:abcd::1", false},
      {"2002:c0a8:114::1", false},
      {"not-an-address", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bc::broadcast_ip_filter(c.address, preferred, allowlist), c.accepted) << c.address;
  // Excluded ranges stay excluded even when an adapter reports them.
  const std::vector<Ipv6Address> bad_allowlist = {v6("fe80::1"), v6("2002::1"), v6("2001::1")};
  // The table above cannot tell an excluded range from a missing allowlist entry. Here each
  // address is on the list, so only the range check (link-local, 6to4, Teredo) can refuse it.
  for (const char* address : {"fe80::1", "2002::1", "2001::1"})
    EXPECT_FALSE(bc::broadcast_ip_filter(address, preferred, bad_allowlist)) << address;
}

TEST_F(BroadcastTest, SettingsFilterAddressesWhenThereIsAPreferredLanAddress) {
  adapters->list.front().unicast_addresses.push_back(v6("2400:cb00::20"));
  adapters->list.front().unicast_addresses.push_back(v6("fe80::1"));
  adapters->add("Docker Bridge", 9, {"172.17.0.1"}).unicast_addresses.push_back(v6("2400:cb00::99"));
  make_session("s");
  const auto settings = engine->fake.api_settings().front();
  ASSERT_TRUE(settings.ip_filter);
  // The two filters are alternatives: with a preferred address the choice is made by IP, without
  // one by adapter name.
  EXPECT_FALSE(settings.interface_filter);
  EXPECT_TRUE(settings.ip_filter("2400:cb00::20"));
  EXPECT_FALSE(settings.ip_filter("2400:cb00::99"));  // on a virtual adapter
  EXPECT_FALSE(settings.ip_filter("172.17.0.1"));
  ASSERT_TRUE(settings.interfaces);
  ASSERT_EQ(settings.interfaces->size(), 2u);
  EXPECT_EQ(settings.interfaces->at(0).name, "Docker Bridge");  // ascending name order
  // The interface list is not narrowed by the filter: fe80::1 and the Docker adapter are still in
  // it, and refusing their addresses is left to ip_filter.
  EXPECT_EQ(settings.interfaces->at(1).addresses,
            (std::vector<std::string>{"192.168.1.20", "2400:cb00::20", "fe80::1"}));
  EXPECT_EQ(settings.network_types, (std::vector<rtc::NetworkType>{rtc::NetworkType::udp4, rtc::NetworkType::udp6}));
  EXPECT_TRUE(settings.include_loopback);
  EXPECT_EQ(settings.srtp_profiles, (std::vector<rtc::SrtpProfile>{rtc::SrtpProfile::aead_aes_128_gcm,
                                                                   rtc::SrtpProfile::aes128_cm_hmac_sha1_80}));
  EXPECT_EQ(logged("ORVEL_NATIVE_WEBRTC_IP_FILTER_ENABLED").front(),
            "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_IP_FILTER_ENABLED event_code=ORVEL_NATIVE_WEBRTC_IP_FILTER_ENABLED "
            "networkTypes=udp4,udp6 includeLoopback=true preferredIp=192.168.1.20");
  // Of the three IPv6 addresses only 2400:cb00::20 counts: fe80::1 is link-local and 2400:cb00::99
  // sits on the virtual adapter.
  EXPECT_EQ(logged("ORVEL_NATIVE_WEBRTC_IPV6_ALLOWLIST").front(),
            "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_IPV6_ALLOWLIST event_code=ORVEL_NATIVE_WEBRTC_IPV6_ALLOWLIST "
            "count=1");
}

TEST_F(BroadcastTest, WithoutAPreferredAddressAdaptersAreFilteredByName) {
  // With only a virtual adapter left and no route index, no preferred address can be found, which
  // leads to the filter by name.
  adapters->list.clear();
  adapters->add("VirtualBox Host-Only", 4, {"192.168.56.1"});
  adapters->route_index.reset();
  make_session("s");
  const auto settings = engine->fake.api_settings().front();
  EXPECT_FALSE(settings.ip_filter);
  ASSERT_TRUE(settings.interface_filter);
  EXPECT_TRUE(settings.interface_filter("Ethernet"));
  EXPECT_FALSE(settings.interface_filter("Loopback Pseudo-Interface 1"));
  EXPECT_EQ(logged("ORVEL_NATIVE_WEBRTC_IP_FILTER_FALLBACK").size(), 1u);
  // The filter logs when it refuses a name, so the last entry belongs to the loopback call just
  // above.
  EXPECT_EQ(logged("ORVEL_NATIVE_WEBRTC_INTERFACE_FILTER_BLOCKED").back(),
            "[NativeBroadcast] ORVEL_NATIVE_WEBRTC_INTERFACE_FILTER_BLOCKED "
            "event_code=ORVEL_NATIVE_WEBRTC_INTERFACE_FILTER_BLOCKED interface=Loopback Pseudo-Interface 1 "
            "reason=loopback_adapter");
}

TEST_F(BroadcastTest, FailedInterfaceEnumerationLeavesItToTheEngine) {
  adapters->adapters_failure = platform::AdapterError{5, "Access denied"};
  make_session("s");
  const auto settings = engine->fake.api_settings().front();
  // The list is left unset, not empty, and the session is still created.
  EXPECT_FALSE(settings.interfaces);
  EXPECT_EQ(logged("ORVEL_NATIVE_WEBRTC_NET_OVERRIDE_SKIPPED").size(), 1u);
}

TEST_F(BroadcastTest, OfferListsTheThreeH264CodecsAndTheSharedCertificate) {
  environment->set("VORDA_APP_STUN_SERVER", "stun:10.1.1.1:3478");
  auto session = make_session("room-7");
  const auto first = create(session, "p1");
  const auto second = create(session, "p2");
  // The order of the payload types matters here, as the vectors are compared element by element.
  EXPECT_EQ(fakes::sdp_video_payload_types(first.offer_sdp), (std::vector<std::string>{"96", "97", "98"}));
  EXPECT_NE(first.offer_sdp.find("a=fmtp:97 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42c01f"),
            std::string::npos);
  EXPECT_NE(first.offer_sdp.find("a=rtcp-fb:98 ccm fir\r\na=rtcp-fb:98 nack pli"), std::string::npos);
  const auto connections = engine->broadcast_connections();
  ASSERT_EQ(connections.size(), 2u);
  // The peers of a session share its certificate, so both connections must carry the same one.
  EXPECT_EQ(connections[0]->config().certificates.front(), connections[1]->config().certificates.front());
  EXPECT_EQ(connections[0]->config().ice_servers.front().urls.front(), "stun:10.1.1.1:3478");
  EXPECT_NE(second.offer_sdp, "");
}

}  // namespace
}  // namespace tovanta::broadcast_test
