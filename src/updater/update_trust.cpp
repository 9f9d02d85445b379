/*
 * Holds two checks on an update that work apart from the signature's cryptography. One accepts an
 * address if it is https, or http to a loopback host, by cutting the host out of the text. The
 * other decodes the signature file and looks for the offered version as a separate word in its
 * trusted comment; it does not verify the signature, so that has to be done as well.
 */
#include "updater/update_trust.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/base64.h"

namespace tovanta::updater {
namespace {

// At a line start: the first line, "untrusted comment: ...", holds the same words.
constexpr std::string_view kTrustedPrefix = "\ntrusted comment: ";

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that a
  // plain char can hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(std::string_view host) {
  // Digits and dots alone may follow "127.", so a name such as "127.example.com" is not taken for
  // a loopback address.
  return host == "localhost" || host == "[::1]" ||
         (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// Characters that continue a version: a version next to one of them is part of a longer word.
bool continues_version(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '+';
}

}  // namespace

Status check_update_address(std::string_view url, std::string_view what) {
  const std::string text = lower(url);
  if (text.starts_with("https://") && text.size() > 8) return {};
  if (text.starts_with("http://")) {
    std::string_view authority = std::string_view(text).substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
      // An IPv6 host contains colons, so it is cut after its bracket and not at the port's colon:
      // "[::1]:8080" gives "[::1]".
      host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (is_loopback_host(host)) return {};
  }
  return fail(fmt::format("{} must be fetched over https: {}", what, url));
}

Status check_signed_version(std::string_view signature_base64, std::string_view version) {
  const auto refused = [&] {
    return fail(fmt::format("the signature's trusted comment does not name version {}", version));
  };
  auto file = base64_decode(signature_base64);
  if (!file || version.empty()) return refused();
  const auto start = file->find(kTrustedPrefix);
  if (start == std::string::npos) return refused();
  std::string_view comment = std::string_view(*file).substr(start + kTrustedPrefix.size());
  comment = comment.substr(0, comment.find('\n'));
  // A match inside a longer word does not end the search. For "0.8.0" in "10.8.0 0.8.0", the match
  // at 1 follows a '1' and is passed over; the one at 7 stands alone and is accepted.
  for (auto at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
    const auto after = at + version.size();
    const bool alone_before = at == 0 || !continues_version(comment[at - 1]);
    const bool alone_after = after == comment.size() || !continues_version(comment[after]);
    if (alone_before && alone_after) return {};
  }
  return refused();
}

}  // namespace tovanta::updater
