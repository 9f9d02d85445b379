/*
 * Splits a URL into scheme, host, port and rest, and derives a normalised origin string for
 * comparing two URLs. The parser trims the input, cuts it at the first "://" and at the end of the
 * authority, then checks and lower-cases the parts; a failed check rejects the whole input.
 * Default ports are dropped while parsing and put back by url_origin, so different spellings of
 * one origin compare equal. The parser accepts other schemes too, but they yield no origin.
 */
#include "monitoring/origin.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace tovanta::monitoring {

namespace {

// Plain ASCII tests, which unlike the standard library's character functions do not depend on the
// locale.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

bool valid_scheme(std::string_view scheme) {
  return !scheme.empty() && is_alpha(scheme.front()) && std::ranges::all_of(scheme, [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Dotted decimal with four parts of 0..255 and no leading zeros.
bool canonical_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  // The <= lets a trailing dot produce one last empty part, which is refused: "1.2.3." fails on
  // its fourth part.
  while (start <= host.size()) {
    const auto dot = host.find('.', start);
    const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, is_digit)) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    // At most three digits are left here, so the conversion can neither throw nor overflow.
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The shortest accepted form is "[::]", hence the minimum of four characters.
    if (host.size() < 4 || host.back() != ']') return false;
    const auto inside = host.substr(1, host.size() - 2);
    // This checks the characters, not the full IPv6 grammar; a zone suffix is refused because it
    // needs a percent sign.
    return inside.find(':') != std::string_view::npos &&
           std::ranges::all_of(inside, [](char c) { return is_hex(c) || c == ':' || c == '.'; });
  }
  if (!std::ranges::all_of(host, [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; }))
    return false;
  // A host whose last label looks numeric must be a plain IPv4 address; other numeric spellings ("127.1",
  // "0x7f.0.0.1", "010.0.0.1") name the same machine differently and are refused.
  auto last = host;
  // A trailing dot is skipped just to find the last label. The full host goes to canonical_ipv4,
  // so a dotted address with a trailing dot is recognised as numeric and then refused.
  if (last.back() == '.') last.remove_suffix(1);
  const auto dot = last.rfind('.');
  const auto label = dot == std::string_view::npos ? last : last.substr(dot + 1);
  const bool numeric = !label.empty() && (std::ranges::all_of(label, is_digit) || lowered(label).starts_with("0x"));
  return !numeric || canonical_ipv4(host);
}

}  // namespace

std::string ParsedUrl::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  // A request needs a path, so an empty rest becomes "/" and "?a=1" becomes "/?a=1".
  return out + (rest.empty() ? "/" : (rest.front() == '/' ? rest : "/" + rest));
}

std::optional<ParsedUrl> parse_monitoring_origin(std::string_view input) {
  const auto text = trim(input);
  if (text.empty()) return std::nullopt;
  // Rejects inner spaces, control characters and non-ASCII bytes. Backslashes are out because some
  // URL readers treat them as slashes and would see a different host.
  if (!std::ranges::all_of(text, [](char c) { return c >= 33 && c <= 126 && c != '\\'; })) return std::nullopt;

  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  ParsedUrl url;
  const auto scheme = text.substr(0, separator);
  if (!valid_scheme(scheme)) return std::nullopt;
  url.scheme = lowered(scheme);

  const auto after = text.substr(separator + 3);
  // The authority ends at the first slash, question mark or hash. The later checks for '@' and '%'
  // therefore leave paths and queries alone.
  const auto authority_end = after.find_first_of("/?#");
  const auto authority = after.substr(0, authority_end);
  url.rest = authority_end == std::string_view::npos ? std::string() : std::string(after.substr(authority_end));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // user name or password
  if (authority.find('%') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port_text;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon inside brackets belongs to the IPv6 address. In "[::1]" the last colon is at 2, before
  // the bracket at 4, so there is no port; in "[::1]:8080" the last colon follows the bracket and
  // splits off 8080.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (!valid_host(host)) return std::nullopt;
  url.host = lowered(host);

  // A colon with nothing after it counts as no port.
  if (!port_text.empty()) {
    if (!std::ranges::all_of(port_text, is_digit)) return std::nullopt;
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    // A port equal to the scheme's default is left out: 443 disappears for https but is kept for
    // http. Schemes without a known default keep whatever was written.
    if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

std::optional<std::string> url_origin(const ParsedUrl& url) {
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  if (url.host.empty()) return std::nullopt;
  // The scheme test above guarantees a default port, which makes the dereference valid. An https
  // host gives the same string with no port and with ":443".
  const std::uint16_t port = url.port.value_or(*default_port(url.scheme));
  return url.scheme + "://" + url.host + ":" + std::to_string(port);
}

}  // namespace tovanta::monitoring
