#pragma once
// A machine's adapters described by the test: the adapter list, the default route and their failures are public
// fields; every read is counted.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_adapters.h"

namespace tovanta::fakes {

// "192.168.0.10" -> {192, 168, 0, 10}; aborts the test program on a malformed text.
platform::Ipv4Address ipv4(std::string_view dotted);
// Only "fe80::N" forms are needed by tests: link-local with N as the last byte.
platform::Ipv6Address ipv6_link_local(std::uint8_t last_byte);

struct FakeNetworkAdapters final : platform::NetworkAdapters {
  std::vector<platform::NetworkAdapter> list;
  std::optional<platform::AdapterError> adapters_failure;
  std::optional<std::uint32_t> route_index;  // none: the route lookup fails with route_failure
  platform::AdapterError route_failure{101, "Network is unreachable (os error 101)"};
  mutable std::atomic<int> adapter_reads{0};

  // Appends an up adapter with these IPv4 addresses; returns it for further changes.
  platform::NetworkAdapter& add(std::string name, std::uint32_t index, std::vector<std::string_view> addresses,
                                std::uint32_t if_type = platform::kIfTypeEthernet);

  std::expected<std::vector<platform::NetworkAdapter>, platform::AdapterError> adapters() const override;
  std::expected<std::uint32_t, platform::AdapterError> default_route_index() const override;
};

}  // namespace tovanta::fakes
