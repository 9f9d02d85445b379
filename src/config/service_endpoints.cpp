/*
 * Settles the four service origins for one run, starting from the built-in https hosts and letting
 * an environment variable replace each one. A replacement is cut down to its origin and checked
 * character by character before it is taken. The socket origins are computed from the stored ones
 * on request, so they follow a replacement too.
 */
#include "config/service_endpoints.h"

#include <algorithm>
#include <optional>

#include "config/page_origin.h"
#include "core/log.h"

namespace tovanta::config {

namespace {

constexpr std::string_view kServiceEndpointsTarget = "Tovanta::config";

std::string https(std::string_view host) { return "https://" + std::string(host); }

// Upper-case letters are absent because origin_of has already lower-cased the text. Colon and
// brackets admit ports and IPv6 addresses.
bool is_authority_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
}

// The origin of an http(s) URL; nothing for any other text. The origin goes into the content security policy, so
// only host-name characters pass: a ";" or a space would otherwise add sources or whole directives.
std::optional<std::string> http_origin(std::string_view url) {
  auto origin = origin_of(url);
  if (!origin) return std::nullopt;
  const auto scheme_end = origin->find("://");
  const std::string_view scheme = std::string_view(*origin).substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!std::ranges::all_of(origin->substr(scheme_end + 3), is_authority_char)) return std::nullopt;
  return origin;
}

std::string origin_or_built_in(const platform::Environment& environment, std::string_view variable,
                               std::string built_in) {
  const auto value = environment.get(std::string(variable));
  // An empty variable counts as unset and gives no warning.
  if (!value || value->empty()) return built_in;
  if (auto origin = http_origin(*value)) return std::move(*origin);
  log::warn(kServiceEndpointsTarget, "{} is not an http(s) URL; using the built-in address {}", variable, built_in);
  return built_in;
}

std::string socket_origin(const std::string& origin) {
  if (origin.starts_with("https://")) return "wss://" + origin.substr(8);
  if (origin.starts_with("http://")) return "ws://" + origin.substr(7);
  return origin;
}

}  // namespace

std::string ServiceEndpoints::service_socket() const { return socket_origin(service); }

std::string ServiceEndpoints::release_socket() const { return socket_origin(release); }

ServiceEndpoints built_in_service_endpoints(const ServiceHosts& hosts) {
  return {.service = https(hosts.service),
          .account = https(hosts.account),
          .school_info = https(hosts.school_info),
          .release = https(hosts.release)};
}

ServiceEndpoints service_endpoints_from(const platform::Environment& environment, const ServiceHosts& hosts) {
  auto endpoints = built_in_service_endpoints(hosts);
  // The built-in origin is moved in and handed back when no replacement is taken, so the field
  // must be assigned from the result. Each variable is judged alone; a bad one does not affect the
  // other three.
  endpoints.service = origin_or_built_in(environment, kServiceUrlVariable, std::move(endpoints.service));
  endpoints.account = origin_or_built_in(environment, kAccountUrlVariable, std::move(endpoints.account));
  endpoints.school_info = origin_or_built_in(environment, kSchoolInfoUrlVariable, std::move(endpoints.school_info));
  endpoints.release = origin_or_built_in(environment, kReleaseUrlVariable, std::move(endpoints.release));
  return endpoints;
}

}  // namespace tovanta::config
