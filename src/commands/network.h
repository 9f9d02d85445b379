#pragma once
// The IPC commands of the machine's network: adapter facts, the preferred LAN address, the first local address,
// the default route's link, and HTTP posts on the web interface's behalf.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_registry.h"
#include "monitoring/record.h"
#include "platform/http_transport.h"
#include "platform/network_adapters.h"

namespace tovanta::commands {

struct NetworkServices {
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  std::shared_ptr<const platform::HttpTransport> http;
  monitoring::CommandFailureRecorder record_failure = monitoring::ignore_command_failure;
};

// Registers get_local_ip, get_network_diagnostics, get_preferred_lan_ip (sync), network_default_route_link_info,
// http_post_raw and http_post_multipart (async).
void register_network_commands(ipc::CommandRegistry& commands, NetworkServices services);

// "192.168.0" for "192.168.0.10"; the empty text unless the text has exactly four dot-separated pieces.
std::string ipv4_subnet_prefix(std::string_view dotted);

// The preferred LAN address as dotted text, logged with its subnet; none when no adapter qualifies.
std::optional<std::string> preferred_lan_ip_text(const platform::NetworkAdapters& adapters);

}  // namespace tovanta::commands
