#pragma once
// A deliberately strict reader of absolute http(s)-style URLs, enough to decide which origin a bearer token may
// travel to. It accepts "scheme://host[:port][/path][?query][#fragment]" made of visible ASCII only, and rejects
// user information, backslashes, percent signs and non-canonical IPv4 forms in the host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovanta::monitoring {

struct ParsedUrl {
  std::string scheme;                 // lower case
  std::string host;                   // lower case; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;  // as written; absent when omitted or equal to the scheme's default
  std::string rest;                   // path, query and fragment as written ("" or starting with '/', '?' or '#')

  // The URL rebuilt from its parts: what a request is actually sent to.
  std::string text() const;
};

std::optional<ParsedUrl> parse_monitoring_origin(std::string_view text);

// "scheme://host:port" for http and https, the port always written; nothing for other schemes.
std::optional<std::string> url_origin(const ParsedUrl& url);

}  // namespace tovanta::monitoring
