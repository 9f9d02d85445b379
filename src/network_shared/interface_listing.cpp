/*
 * Flattens the adapters into name and address pairs, repeating the name for each address, and
 * offers small IPv4 helpers.
 */
#include "network_shared/interface_listing.h"

#include <fmt/format.h>

namespace tovanta::network {

Result<std::vector<ListingEntry>> interface_listing(const platform::NetworkAdapters& source) {
  auto adapters = source.adapters();
  if (!adapters) return fail(std::move(adapters.error().message));
  std::vector<ListingEntry> entries;
  for (auto& adapter : *adapters) {
    // An adapter without unicast addresses adds no entry, so an empty listing is a success, not a
    // failure.
    for (const auto& address : adapter.unicast_addresses) entries.push_back({adapter.name, address});
  }
  return entries;
}

std::string ipv4_text(const Ipv4Address& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

bool is_loopback_or_link_local(const Ipv4Address& address) {
  return address[0] == 127 || (address[0] == 169 && address[1] == 254);
}

}  // namespace tovanta::network
