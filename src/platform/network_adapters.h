#pragma once
// The machine's network adapters and the adapter of the IPv4 default route. Behind an interface so that tests can
// describe any machine; every call reads the system afresh.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tovanta::platform {

// Network byte order: {192, 168, 0, 10}.
using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// Interface types as the interface MIB numbers them.
inline constexpr std::uint32_t kIfTypeOther = 1;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeLoopback = 24;
inline constexpr std::uint32_t kIfTypeWireless = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

struct NetworkAdapter {
  std::string name;              // the name the user sees for the adapter
  std::uint32_t ipv4_index = 0;  // the adapter's IPv4 interface index; 0 when IPv4 is not enabled on it
  bool up = false;               // operationally up
  std::uint32_t if_type = kIfTypeOther;
  std::uint64_t transmit_link_speed = 0;  // bits per second; 0 when unknown
  std::uint64_t receive_link_speed = 0;
  std::vector<IpAddress> unicast_addresses;  // in the order the system holds them
};

// A failed system call: its error code (written as a decimal number in warnings) and the system's message text.
struct AdapterError {
  int code = 0;
  std::string message;
};

class NetworkAdapters {
 public:
  virtual ~NetworkAdapters() = default;
  // Every adapter whatever its state, in the system's order, with all its unicast addresses.
  virtual std::expected<std::vector<NetworkAdapter>, AdapterError> adapters() const = 0;
  // The IPv4 interface index of the adapter that carries traffic towards the internet (the default route).
  virtual std::expected<std::uint32_t, AdapterError> default_route_index() const = 0;
};

}  // namespace tovanta::platform
