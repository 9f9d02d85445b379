// Adapters from getifaddrs with their kind and speed from /sys/class/net; the default route by asking the kernel's
// routing table (netlink) which interface it would use towards a public address.

#include "platform/network_adapters.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/linux/network_adapters.h"

namespace tovanta::platform {
namespace {

// ARPHRD_* values of /sys/class/net/<name>/type.
constexpr int kArpEther = 1;
constexpr int kArpPpp = 512;
constexpr int kArpTunnel = 768;
constexpr int kArpTunnel6 = 769;
constexpr int kArpLoopback = 772;
constexpr int kArpSit = 776;
constexpr int kArpGre = 778;
constexpr int kArpNone = 65534;  // tun devices

AdapterError os_error(int code) { return {code, text::os_error_text(code)}; }

// Gives nothing when the file is missing, unreadable or does not start with a number.
std::optional<long long> read_number(const std::filesystem::path& path) {
  std::ifstream in(path);
  long long value = 0;
  if (!(in >> value)) return std::nullopt;  // speed reads fail with EINVAL while a link is down or unknown
  return value;
}

std::uint32_t if_type_of(const std::string& name) {
  const std::filesystem::path device = std::filesystem::path("/sys/class/net") / name;
  std::error_code ignored;
  // Checked before the type number because Wi-Fi devices commonly report the Ethernet type 1 as
  // well and would otherwise be listed as wired.
  if (std::filesystem::exists(device / "wireless", ignored) || std::filesystem::exists(device / "phy80211", ignored))
    return kIfTypeWireless;
  // An unreadable type becomes -1, which matches no case and ends as kIfTypeOther.
  switch (read_number(device / "type").value_or(-1)) {
    case kArpEther:
      return kIfTypeEthernet;
    case kArpLoopback:
      return kIfTypeLoopback;
    case kArpPpp:
      return kIfTypePpp;
    case kArpTunnel:
    case kArpTunnel6:
    case kArpSit:
    case kArpGre:
    case kArpNone:
      return kIfTypeTunnel;
    default:
      return kIfTypeOther;
  }
}

std::uint64_t link_speed_of(const std::string& name) {
  const auto megabits = read_number(std::filesystem::path("/sys/class/net") / name / "speed");
  // The kernel gives megabits per second: 1000 becomes 1,000,000,000 bits per second. An
  // unreadable, zero or negative speed (-1 stands for unknown) becomes 0.
  return megabits && *megabits > 0 ? static_cast<std::uint64_t>(*megabits) * 1'000'000 : 0;
}

class LinuxNetworkAdapters final : public NetworkAdapters {
 public:
  std::expected<std::vector<NetworkAdapter>, AdapterError> adapters() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::unexpected(os_error(errno));
    std::vector<NetworkAdapter> adapters;
    // Maps an interface name to its position in adapters. Positions stay valid when push_back
    // moves the elements, which pointers would not.
    std::map<std::string, std::size_t> slot_of;
    // getifaddrs lists the link-layer entries first, in interface order; addresses follow grouped by family.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      const std::string name = entry->ifa_name;
      // An interface appears once per address, so just its first entry creates an adapter. With
      // entries lo, eth0, lo the positions are 0, 1 and again 0.
      auto [slot, inserted] = slot_of.try_emplace(name, adapters.size());
      if (inserted) {
        NetworkAdapter adapter;
        adapter.name = name;
        adapter.ipv4_index = ::if_nametoindex(name.c_str());
        // Both flags are needed: IFF_UP says the interface is enabled, IFF_RUNNING that it is
        // operational, so an enabled port without a cable counts as down.
        adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        adapter.if_type = if_type_of(name);
        adapter.transmit_link_speed = adapter.receive_link_speed = link_speed_of(name);
        adapters.push_back(std::move(adapter));
      }
      // Taken after the push_back above, which may move the elements.
      auto& adapter = adapters[slot->second];
      // An entry may come without an address; its adapter stays in the list all the same.
      if (entry->ifa_addr == nullptr) continue;
      if (entry->ifa_addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        Ipv4Address address;
        std::memcpy(address.data(), &in->sin_addr, address.size());
        adapter.unicast_addresses.emplace_back(address);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        Ipv6Address address;
        std::memcpy(address.data(), &in6->sin6_addr, address.size());
        adapter.unicast_addresses.emplace_back(address);
      }
    }
    ::freeifaddrs(list);
    return adapters;
  }

  std::expected<std::uint32_t, AdapterError> default_route_index() const override {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::unexpected(os_error(errno));
    // Closes the socket on each return below.
    const UniqueFd closer(fd);

    // RTM_GETROUTE towards 8.8.8.8: the kernel answers with the route it would use, policy rules included.
    struct {
      nlmsghdr header;
      rtmsg route;
      char attributes[RTA_SPACE(sizeof(in_addr))];
    } request{};
    // The header and route take 16 + 12 = 28 bytes and the one attribute 4 + 4 = 8, so the message
    // is 36 bytes long, matching the struct's layout.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(in_addr));
    request.header.nlmsg_type = RTM_GETROUTE;
    // Without a dump flag the kernel looks up one destination instead of listing the whole table.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // All 32 bits count: the question is about this one address, not a network.
    request.route.rtm_dst_len = 32;
    auto* destination = reinterpret_cast<rtattr*>(request.attributes);
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(sizeof(in_addr));
    const std::uint8_t public_address[4] = {8, 8, 8, 8};
    std::memcpy(RTA_DATA(destination), public_address, sizeof(public_address));

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The port id left at zero addresses the kernel itself. This is a local table lookup; no
    // packet goes to the public address.
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
      return std::unexpected(os_error(errno));

    // The alignment lets the buffer be read as nlmsghdr records.
    alignas(nlmsghdr) char reply[8192];
    ssize_t received;
    // A signal may interrupt the wait; the request is already out, so just the receive is
    // repeated.
    do {
      received = ::recv(fd, reply, sizeof(reply), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return std::unexpected(os_error(errno));

    int remaining = static_cast<int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        // Netlink reports errors as negative errno values, so -101 becomes 101 (ENETUNREACH). Code
        // 0 is a bare acknowledgement without a route and is reported as unreachable too.
        return std::unexpected(os_error(error->error != 0 ? -error->error : ENETUNREACH));
      }
      if (message->nlmsg_type != RTM_NEWROUTE) continue;
      auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
      int attributes_length = static_cast<int>(RTM_PAYLOAD(message));
      for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributes_length);
           attribute = RTA_NEXT(attribute, attributes_length)) {
        // RTA_OIF holds the index of the outgoing interface; the first one found is the answer,
        // comparable with ipv4_index from adapters().
        if (attribute->rta_type != RTA_OIF) continue;
        std::uint32_t index = 0;
        std::memcpy(&index, RTA_DATA(attribute), sizeof(index));
        return index;
      }
    }
    // The reply held no route with an outgoing interface, which counts as having no default route.
    return std::unexpected(os_error(ENETUNREACH));
  }
};

}  // namespace

std::unique_ptr<NetworkAdapters> make_network_adapters() { return std::make_unique<LinuxNetworkAdapters>(); }

}  // namespace tovanta::platform
