/*
 * Holds the syntax checks that the parts of a post must pass, all of them plain byte tests without
 * regard to locale. Merging the caller's headers relies on the token and value checks and stops at
 * the first bad pair, with an error text that names the header but not its value.
 */
#include "network_shared/http_rules.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovanta::network {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").contains(static_cast<char>(c));
}

}  // namespace

Status check_http_url(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return {};
  return fail("http_post_raw: url must be http or https");
}

bool is_http_token(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) {
  // The cast matters where char is signed: byte 0xe9 would otherwise be negative and fail the test
  // against 32.
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte != 127);
  });
}

std::string_view command_name(PostCommand command) {
  return command == PostCommand::raw ? "http_post_raw" : "http_post_multipart";
}

Status apply_caller_headers(PostCommand command, const std::vector<HeaderPair>& pairs, platform::HttpHeaderList& out) {
  for (const auto& [name, value] : pairs) {
    // Skipped before validation, so a malformed value under one of these names is ignored rather
    // than reported.
    if (equals_ignoring_ascii_case(name, "content-length") || equals_ignoring_ascii_case(name, "connection") ||
        (command == PostCommand::multipart && equals_ignoring_ascii_case(name, "content-type")))
      continue;
    if (!is_http_token(name))
      return fail(fmt::format("{}: bad header name {}: invalid HTTP header name", command_name(command), name));
    if (!is_valid_header_value(value))
      return fail(fmt::format("{}: bad header value {}: failed to parse header value", command_name(command), name));
    // A replacement goes to the end of the list: Accept: a, X: 1, accept: b leaves X: 1, accept:
    // b.
    std::erase_if(out, [&](const auto& header) { return equals_ignoring_ascii_case(header.first, name); });
    out.emplace_back(name, value);
  }
  return {};
}

Status check_multipart_token(std::string_view text, std::string_view label) {
  // Tab is refused here, unlike in header values, because it is below 32.
  const bool bad = text.empty() || std::ranges::any_of(text, [](char c) {
                     const auto byte = static_cast<unsigned char>(c);
                     return byte < 32 || byte == '"' || byte == '\\';
                   });
  if (bad) return fail(fmt::format("http_post_multipart: bad {}", label));
  return {};
}

}  // namespace tovanta::network
