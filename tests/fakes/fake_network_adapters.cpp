/*
 * Builds adapter descriptions from short test inputs and answers the two lookups from the fake's
 * public fields. Each lookup has its own failure, so the adapter list can work while the route
 * lookup fails.
 */
#include "fakes/fake_network_adapters.h"

#include <cstdio>
#include <cstdlib>

namespace tovanta::fakes {

platform::Ipv4Address ipv4(std::string_view dotted) {
  platform::Ipv4Address address{};
  unsigned parts[4];
  char tail = 0;
  const std::string text(dotted);
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) {
    std::fprintf(stderr, "bad IPv4 text in a test: %s\n", text.c_str());
    std::abort();
  }
  for (int i = 0; i < 4; ++i) address[i] = static_cast<std::uint8_t>(parts[i]);
  return address;
}

platform::Ipv6Address ipv6_link_local(std::uint8_t last_byte) {
  platform::Ipv6Address address{};
  address[0] = 0xfe;
  address[1] = 0x80;
  address[15] = last_byte;
  return address;
}

// The returned reference points into list, so the next add() may invalidate it; finish changing
// one adapter before adding another.
platform::NetworkAdapter& FakeNetworkAdapters::add(std::string name, std::uint32_t index,
                                                   std::vector<std::string_view> addresses, std::uint32_t if_type) {
  platform::NetworkAdapter adapter;
  adapter.name = std::move(name);
  adapter.ipv4_index = index;
  adapter.up = true;
  adapter.if_type = if_type;
  for (auto dotted : addresses) adapter.unicast_addresses.emplace_back(ipv4(dotted));
  list.push_back(std::move(adapter));
  return list.back();
}

std::expected<std::vector<platform::NetworkAdapter>, platform::AdapterError> FakeNetworkAdapters::adapters() const {
  // Counted before the failure check, so failed reads count too.
  ++adapter_reads;
  if (adapters_failure) return std::unexpected(*adapters_failure);
  return list;
}

std::expected<std::uint32_t, platform::AdapterError> FakeNetworkAdapters::default_route_index() const {
  if (route_index) return *route_index;
  return std::unexpected(route_failure);
}

}  // namespace tovanta::fakes
