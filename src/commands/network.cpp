/*
 * Answers the web interface's questions about local network interfaces and sends HTTP posts on its
 * behalf. The address commands read the adapters afresh on each call, skip adapters that look like
 * VPNs by name as well as loopback and link-local addresses when listing, and reply with IPv4
 * addresses only. The post commands turn the page's JSON into header pairs and parts, run the
 * blocking exchange on the runtime's blocking pool, and turn the outcome into a reply. No results
 * are cached between calls.
 */
#include "commands/network.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/record.h"
#include "core/text.h"
#include "monitoring/record.h"
#include "network_shared/adapter_names.h"
#include "network_shared/http_post.h"
#include "network_shared/interface_listing.h"
#include "network_shared/lan_choice.h"

namespace tovanta::commands {

// One request header pair as the web interface sends it: a list of exactly two texts.
struct HeaderPairArgument {
  // Wrapped in a type of its own so that the Reader below applies to header pairs alone;
  // header_pairs() takes the wrapper off again.
  network::HeaderPair pair;
};

}  // namespace tovanta::commands

namespace tovanta::json {

// Checks the shape first and then the two elements, stopping at the first error. A list holding
// one text fails with "invalid length 1, expected a tuple of size 2"; an element that is not a
// text fails with the string reader's own error.
template <>
struct Reader<commands::HeaderPairArgument> {
  static Result<commands::HeaderPairArgument> read(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a tuple of size 2"));
    // Must come before the element reads, so that v[0] and v[1] are sure to exist.
    if (v.size() != 2) return fail("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
    auto name = json::read<std::string>(v[0]);
    if (!name) return fail(std::move(name.error()));
    auto value = json::read<std::string>(v[1]);
    if (!value) return fail(std::move(value.error()));
    return commands::HeaderPairArgument{{std::move(*name), std::move(*value)}};
  }
};

template <>
struct RecordSchema<network::HttpMultipartTextPart> {
  static constexpr std::string_view name = "HttpMultipartTextPart";
  static constexpr auto fields = std::tuple{record_field("name", &network::HttpMultipartTextPart::name),
                                            record_field("value", &network::HttpMultipartTextPart::value)};
};

// The body is not decoded at this point; it goes on to prepare_http_post_multipart in the form it
// was read.
template <>
struct RecordSchema<network::HttpMultipartFilePart> {
  static constexpr std::string_view name = "HttpMultipartFilePart";
  static constexpr auto fields = std::tuple{record_field("name", &network::HttpMultipartFilePart::name),
                                            record_field("filename", &network::HttpMultipartFilePart::filename),
                                            record_field("mimeType", &network::HttpMultipartFilePart::mime_type),
                                            record_field("bodyBase64", &network::HttpMultipartFilePart::body_base64)};
};

}  // namespace tovanta::json

namespace tovanta::commands {
namespace {

constexpr std::string_view kNetworkTarget = "Tovanta::commands::network";
// get_local_ip belongs to the system facts; its records keep that area's target.
constexpr std::string_view kSystemTarget = "Tovanta::commands::system";

using network::ipv4_text;
using network::Ipv4Address;

// Keeps the order and any repeated names, since HTTP allows a header field to occur more than
// once.
std::vector<network::HeaderPair> header_pairs(std::vector<HeaderPairArgument> arguments) {
  std::vector<network::HeaderPair> pairs;
  pairs.reserve(arguments.size());
  for (auto& argument : arguments) pairs.push_back(std::move(argument.pair));
  return pairs;
}

// Returns the first usable IPv4 address in listing order. It does not ask for the preferred LAN
// address, so its answer can differ from that of get_preferred_lan_ip.
Result<std::string> local_ip(const platform::NetworkAdapters& adapters,
                             const monitoring::CommandFailureRecorder& record_failure) {
  // Both failing paths set this text and success returns from inside the loop, so the code after
  // the branches always has an error to report.
  std::string error;
  if (auto listing = network::interface_listing(adapters); !listing) {
    error = "Failed to list network interfaces: " + listing.error();
  } else {
    for (const auto& entry : *listing) {
      if (network::is_vpn_adapter_name(entry.adapter_name)) {
        log::info(kSystemTarget, "[System] Skipping VPN adapter for local IP: {}", entry.adapter_name);
        continue;
      }
      // get_if gives null when the entry holds some other kind of address, so the null test must
      // come before the address is dereferenced.
      const auto* address = std::get_if<Ipv4Address>(&entry.address);
      if (address == nullptr || network::is_loopback_or_link_local(*address)) continue;
      log::info(kSystemTarget, "[System] Selected local IP: {} (from {})", ipv4_text(*address), entry.adapter_name);
      return ipv4_text(*address);
    }
    error = "No valid non-VPN network interface found";
  }
  // The failure is recorded before `error` is moved into the reply; the other way round, the
  // recorder could get an emptied text.
  record_failure("get_local_ip", error, {});
  return fail(std::move(error));
}

// A failed listing is logged but does not fail the command: the page then gets an empty interface
// list and zero counts, and the preferred address is still looked up separately.
OrderedJson network_diagnostics(const platform::NetworkAdapters& adapters) {
  std::optional<std::string> preferred;
  if (auto address = network::preferred_lan_ipv4(adapters)) preferred = ipv4_text(*address);
  log::info(kNetworkTarget, "[Network] Preferred LAN interface IP: {}", text::debug_form(preferred));

  struct Row {
    std::string name, ip;
    bool is_wifi, is_ethernet, is_lan_preferred;
  };
  std::vector<Row> rows;
  if (auto listing = network::interface_listing(adapters); !listing) {
    log::warn(kNetworkTarget, "[Network] Failed to enumerate network interfaces");
  } else {
    for (const auto& entry : *listing) {
      if (network::is_vpn_adapter_name(entry.adapter_name)) {
        log::info(kNetworkTarget, "[Network] Skipping VPN adapter in interface list: {}", entry.adapter_name);
        continue;
      }
      const auto* address = std::get_if<Ipv4Address>(&entry.address);
      if (address == nullptr || network::is_loopback_or_link_local(*address)) continue;
      Row row{entry.adapter_name, ipv4_text(*address), network::is_wifi_adapter_name(entry.adapter_name),
              network::is_ethernet_adapter_name(entry.adapter_name), false};
      // Comparing an optional with a text is false when the optional is empty, so without a
      // preferred address no row is marked.
      row.is_lan_preferred = preferred == row.ip;
      log::info(kNetworkTarget, "[Network] Interface: {} ({}) - WiFi: {}, Ethernet: {}, Preferred: {}", row.name,
                row.ip, row.is_wifi, row.is_ethernet, row.is_lan_preferred);
      rows.push_back(std::move(row));
    }
  }
  // Moves the preferred rows to the front and keeps the listing order within both groups: rows A,
  // B, C with C preferred become C, A, B.
  std::ranges::stable_partition(rows, [](const Row& row) { return row.is_lan_preferred; });

  // Looked up again through the function behind get_preferred_lan_ip, which also logs the result.
  // The row flags above rest on the earlier lookup.
  const std::optional<std::string> preferred_ip = preferred_lan_ip_text(adapters);
  std::optional<std::string> preferred_subnet;
  if (preferred_ip) preferred_subnet = ipv4_subnet_prefix(*preferred_ip);
  // The two name tests are independent, so a row may count in both, one or neither, and the counts
  // need not add up to interface_count.
  const auto wifi_count = std::ranges::count_if(rows, &Row::is_wifi);
  const auto ethernet_count = std::ranges::count_if(rows, &Row::is_ethernet);
  log::info(kNetworkTarget, "[Network] Diagnostics: {} interfaces ({} WiFi, {} Ethernet), preferred LAN subnet: {}",
            rows.size(), wifi_count, ethernet_count, text::debug_form(preferred_subnet));

  // Created as an array so that a reply without rows carries an empty list rather than null.
  OrderedJson interfaces = OrderedJson::array();
  for (const auto& row : rows) {
    OrderedJson item;
    item["name"] = row.name;
    item["ip"] = row.ip;
    item["subnet"] = ipv4_subnet_prefix(row.ip);
    item["is_wifi"] = row.is_wifi;
    item["is_ethernet"] = row.is_ethernet;
    item["is_lan_preferred"] = row.is_lan_preferred;
    interfaces.push_back(std::move(item));
  }
  OrderedJson reply;
  reply["interfaces"] = std::move(interfaces);
  reply["preferred_lan_ip"] = value_or_null(preferred_ip);
  reply["preferred_lan_subnet"] = value_or_null(preferred_subnet);
  reply["interface_count"] = rows.size();
  reply["wifi_count"] = wifi_count;
  reply["ethernet_count"] = ethernet_count;
  return reply;
}

// The reply has the same keys with or without a default route; without one, `available` is false
// and the other values are null.
OrderedJson default_route_link_reply(const platform::NetworkAdapters& adapters) {
  const auto info = network::default_route_link_info(adapters);
  // Zero and the largest 64-bit value are not passed on as speeds but become null; anything
  // between, such as 1000000000, goes out unchanged.
  const auto speed = [](std::uint64_t bps) {
    return bps == 0 || bps == UINT64_MAX ? OrderedJson(nullptr) : OrderedJson(bps);
  };
  OrderedJson reply;
  reply["available"] = info.link.has_value();
  reply["ifType"] = info.link ? OrderedJson(info.link->if_type) : OrderedJson(nullptr);
  // Null means that there is no link to judge, which the page can tell apart from false, a link of
  // another type.
  reply["wireless"] = info.link ? OrderedJson(info.link->if_type == platform::kIfTypeWireless) : OrderedJson(nullptr);
  reply["transmitLinkSpeedBps"] = info.link ? speed(info.link->transmit_link_speed) : OrderedJson(nullptr);
  reply["receiveLinkSpeedBps"] = info.link ? speed(info.link->receive_link_speed) : OrderedJson(nullptr);
  return reply;
}

// Both commands wait for a blocking exchange without holding up their own task. They differ in
// failure handling: http_post_raw turns exceptions into an error reply itself, while the multipart
// command has no catch around its wait.
void register_http_post_commands(ipc::CommandRegistry& commands, std::shared_ptr<const platform::HttpTransport> http) {
  commands.add_async(
      "http_post_raw",
      ipc::params(ipc::arg<std::string>("method"), ipc::arg<std::string>("url"),
                  ipc::arg<std::vector<HeaderPairArgument>>("headers"), ipc::arg<std::string>("bodyBase64")),
      [http](ipc::CommandContext& context, std::string method, std::string url, std::vector<HeaderPairArgument> headers,
             std::string body_base64) -> async::Task<Result<OrderedJson>> {
        // The job runs on another thread, so it owns everything it reads: the arguments are moved
        // in, and its copy of the shared pointer keeps the transport alive.
        auto job = [http, method = std::move(method), url = std::move(url), headers = header_pairs(std::move(headers)),
                    body_base64 = std::move(body_base64)] {
          return network::http_post_raw_blocking(*http, method, url, headers, body_base64);
        };
        // Has three states: empty when the job or the wait threw, holding an error when the post
        // failed, and holding a response when it succeeded.
        std::optional<Result<network::HttpPostResponse>> outcome;
        std::string join_error;
        try {
          outcome = co_await async::await_blocking(context.runtime, std::move(job));
        } catch (const std::exception& error) {
          join_error = error.what();
        } catch (...) {
          join_error = "the blocking job failed";
        }
        // Has to be tested first, because the next line dereferences the optional. Only this case
        // gets the "join" prefix; a failed post keeps its own error text.
        if (!outcome) co_return fail("http_post_raw: join: " + join_error);
        if (!*outcome) co_return fail(std::move(outcome->error()));
        co_return network::to_ordered_json(**outcome);
      });

  commands.add_async(
      "http_post_multipart",
      ipc::params(ipc::arg<std::string>("url"), ipc::arg<std::vector<HeaderPairArgument>>("headers"),
                  ipc::arg<std::vector<network::HttpMultipartTextPart>>("textParts"),
                  ipc::arg<std::vector<network::HttpMultipartFilePart>>("fileParts")),
      [http](ipc::CommandContext& context, std::string url, std::vector<HeaderPairArgument> headers,
             std::vector<network::HttpMultipartTextPart> text_parts,
             std::vector<network::HttpMultipartFilePart> file_parts) -> async::Task<Result<OrderedJson>> {
        auto prepared =
            network::prepare_http_post_multipart(url, header_pairs(std::move(headers)), text_parts, file_parts);
        // A request that cannot be prepared ends here, before any work is handed to the blocking
        // pool.
        if (!prepared) co_return fail(std::move(prepared.error()));
        // The exchange blocks a thread of the blocking pool; this task yields until it is done.
        auto exchange = [http, request = prepared->request] { return http->exchange(request); };
        auto outcome = co_await async::await_blocking(context.runtime, std::move(exchange));
        // The exchange took its own copy of the request member, so `prepared` is still whole and
        // can be moved now. The outcome goes in unexamined, which leaves
        // finish_http_post_multipart to turn it into a response or an error.
        auto response = network::finish_http_post_multipart(std::move(*prepared), std::move(outcome));
        if (!response) co_return fail(std::move(response.error()));
        co_return network::to_ordered_json(*response);
      });
}

}  // namespace

// Splits the text at its dots and returns everything before the last one, or empty text unless
// there are exactly four pieces. The pieces are not checked to be numbers, so callers should pass
// a formatted IPv4 address.
std::string ipv4_subnet_prefix(std::string_view dotted) {
  std::vector<std::string_view> pieces;
  // The piece after the last dot is added before the loop ends, so a text without dots gives one
  // piece and a trailing dot gives an empty last piece.
  for (std::size_t start = 0;;) {
    const auto dot = dotted.find('.', start);
    pieces.push_back(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 4) return "";
  // Cuts off the last piece and the dot before it: for "a.b.c.d", 7 characters less 1 for the
  // piece and 1 for the dot leaves 5, "a.b.c".
  return std::string(dotted.substr(0, dotted.size() - pieces[3].size() - 1));
}

// Having no preferred address is an ordinary answer: it is logged as a warning and returned as an
// empty optional, and no failure is recorded.
std::optional<std::string> preferred_lan_ip_text(const platform::NetworkAdapters& adapters) {
  const auto address = network::preferred_lan_ipv4(adapters);
  if (!address) {
    log::warn(kNetworkTarget, "[Network] Could not determine preferred LAN IP");
    return std::nullopt;
  }
  std::string dotted = ipv4_text(*address);
  log::info(kNetworkTarget, "[Network] Preferred LAN IP: {} (subnet: {})", dotted, ipv4_subnet_prefix(dotted));
  return dotted;
}

// The adapter handlers each keep a copy of the same pointer. Only get_local_ip also takes the
// failure recorder.
void register_network_commands(ipc::CommandRegistry& commands, NetworkServices services) {
  auto adapters = services.adapters;
  commands.add_sync("get_local_ip", [adapters, record_failure = services.record_failure]() {
    return local_ip(*adapters, record_failure);
  });
  commands.add_sync("get_network_diagnostics",
                    [adapters]() -> Result<OrderedJson> { return network_diagnostics(*adapters); });
  // An empty optional is still a success here, whereas get_local_ip replies with an error when it
  // finds no address.
  commands.add_sync("get_preferred_lan_ip",
                    [adapters]() -> Result<std::optional<std::string>> { return preferred_lan_ip_text(*adapters); });
  commands.add_async("network_default_route_link_info", [adapters]() -> async::Task<Result<OrderedJson>> {
    co_return default_route_link_reply(*adapters);
  });
  register_http_post_commands(commands, std::move(services.http));
}

}  // namespace tovanta::commands
