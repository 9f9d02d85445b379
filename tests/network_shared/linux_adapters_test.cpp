// The real adapter source on this machine: whatever its network, the calls answer and agree with each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "network_shared/lan_choice.h"
#include "platform/linux/network_adapters.h"
#include "platform/network_adapters.h"

namespace tovanta::platform {
namespace {

TEST(LinuxNetworkAdapters, ListsTheLoopbackAdapterUp) {
  const auto source = make_network_adapters();
  const auto adapters = source->adapters();
  ASSERT_TRUE(adapters) << adapters.error().message;
  const auto loopback = std::ranges::find_if(*adapters, [](const NetworkAdapter& a) { return a.name == "lo"; });
  ASSERT_NE(loopback, adapters->end());
  EXPECT_TRUE(loopback->up);
  EXPECT_EQ(loopback->if_type, kIfTypeLoopback);
  EXPECT_GT(loopback->ipv4_index, 0u);
  const Ipv4Address localhost{127, 0, 0, 1};
  EXPECT_NE(std::ranges::find(loopback->unicast_addresses, IpAddress(localhost)), loopback->unicast_addresses.end());
}

TEST(LinuxNetworkAdapters, DefaultRouteIsAnAdapterOrUnreachable) {
  const auto source = make_network_adapters();
  const auto route = source->default_route_index();
  if (!route) {
    EXPECT_EQ(route.error().code, ENETUNREACH) << route.error().message;
    return;
  }
  const auto adapters = source->adapters();
  ASSERT_TRUE(adapters);
  EXPECT_TRUE(std::ranges::any_of(*adapters, [&](const NetworkAdapter& a) { return a.ipv4_index == *route; }));

  const auto info = network::default_route_link_info(*source);
  EXPECT_TRUE(info.link.has_value());
  // The preferred address, when there is one, is one of the machine's up addresses.
  if (const auto preferred = network::preferred_lan_ipv4(*source)) {
    EXPECT_NE(std::ranges::find(info.up_ipv4_addresses, *preferred), info.up_ipv4_addresses.end());
  }
}

}  // namespace
}  // namespace tovanta::platform
