/*
 * Builds the page and IPC origins for the two ways pages are served, and reduces a URL text to an
 * origin that can be compared as a plain string. For that comparison origin_of lower-cases scheme
 * and host, cuts off path, query and fragment, and returns nothing for text it cannot reduce.
 */
#include "config/page_origin.h"

#include <algorithm>

namespace tovanta::config {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string PageOrigin::origin() const { return scheme + "://" + host; }

std::string PageOrigin::ipc_endpoint() const { return scheme + "://" + ipc_host; }

std::string PageOrigin::page_url(std::string_view key) const { return origin() + std::string(key); }

PageOrigin shell_page_origin() {
  return PageOrigin{std::string(kAppScheme), std::string(kAppHost), std::string(kIpcHost)};
}

PageOrigin windows_page_origin() {
  return PageOrigin{"http", std::string(kWindowsPageHost), std::string(kWindowsIpcHost)};
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string result;
  for (char c : url.substr(0, separator)) {
    c = ascii_lower(c);
    if (!is_scheme_char(c)) return std::nullopt;
    result += c;
  }
  // The separator is not at position 0, so the result holds at least one character here.
  if (result[0] < 'a' || result[0] > 'z') return std::nullopt;

  const auto rest = url.substr(separator + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  const bool malformed = std::ranges::any_of(
      authority, [](char c) { return c == '@' || c == '\\' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
  if (authority.empty() || malformed || authority.front() == ':') return std::nullopt;

  result += "://";
  for (char c : authority) result += ascii_lower(c);
  return result;
}

}  // namespace tovanta::config
