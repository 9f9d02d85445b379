/*
 * Decides whether a manifest offers an update for one platform. The manifest's version and the
 * running one are parsed into numbers and pre-release identifiers and compared by semantic version
 * precedence; the download entry is looked up only when the manifest's version is newer. A
 * malformed version or a missing address or signature is an error, whereas an older version or an
 * unlisted platform is a normal result without an offer.
 */
#include "updater/update_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace tovanta::updater {
namespace {

// After a successful parse `core` holds exactly three numbers, which compare_versions relies on
// when it indexes them. `pre` is empty for a release.
struct Version {
  std::vector<unsigned long long> core;  // major, minor, patch
  std::vector<std::string> pre;          // pre-release identifiers
};

// Empty parts are kept, and there is at least one part even for an empty text: "1..2" gives "1",
// "" and "2". The callers depend on this to reject stray dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_ok(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<Version> parse(std::string_view text) {
  const auto invalid = [&] { return fail(fmt::format("invalid version: {}", text)); };
  // Build metadata is cut off before the dash is looked for, because it may hold dashes itself:
  // "1.0.0+a-b" has no pre-release. It is checked for form and then dropped, so it cannot affect
  // the order.
  std::string_view rest = text.substr(0, text.find('+'));
  if (text.find('+') != std::string_view::npos) {
    for (auto part : split(text.substr(text.find('+') + 1), '.')) {
      if (!identifier_ok(part)) return invalid();
    }
  }
  Version version;
  // Only the first dash separates: "1.0.0-rc-1.2" has the identifiers "rc-1" and "2".
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      // A leading zero is refused only in a purely numeric identifier: "01" fails, while "0" and
      // "0a" pass.
      if (!identifier_ok(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return invalid();
      version.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3) return invalid();
  for (auto number : numbers) {
    unsigned long long value = 0;
    if (!all_digits(number) || (number.size() > 1 && number[0] == '0')) return invalid();
    // The digits are already checked, so what can still fail here is a number too large for
    // unsigned long long.
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) return invalid();
    version.core.push_back(value);
  }
  return version;
}

// Numeric identifiers are compared as text, so they may be longer than an integer type can hold:
// "9" against "10" is decided by length, "12" against "15" by the characters.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros, so longer is larger
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers order before words
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse(a);
  auto right = parse(b);
  if (!left) return fail(left.error());
  if (!right) return fail(right.error());
  for (std::size_t i = 0; i < 3; ++i) {
    if (left->core[i] != right->core[i]) return left->core[i] < right->core[i] ? -1 : 1;
  }
  // A release orders after any of its pre-releases.
  if (left->pre.empty() || right->pre.empty()) {
    return left->pre.empty() == right->pre.empty() ? 0 : left->pre.empty() ? 1 : -1;
  }
  // The first differing identifier decides. For "1.0.0-rc.2" and "1.0.0-rc.10", "rc" is equal and
  // "2" is shorter than "10", so the result is -1.
  for (std::size_t i = 0; i < std::min(left->pre.size(), right->pre.size()); ++i) {
    if (int order = compare_identifier(left->pre[i], right->pre[i]); order != 0) return order;
  }
  if (left->pre.size() == right->pre.size()) return 0;
  // With an equal common part, the shorter list orders first: "1.0.0-alpha" comes before
  // "1.0.0-alpha.1".
  return left->pre.size() < right->pre.size() ? -1 : 1;
}

Result<std::optional<UpdateOffer>> offer_from_manifest(const Json& manifest, std::string_view current,
                                                       std::string_view platform) {
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
  auto version = json::field<std::string>(manifest, "version");
  if (!version) return fail(fmt::format("the update manifest is invalid: {}", version.error()));
  auto newer = compare_versions(*version, current);
  if (!newer) return fail(fmt::format("the update manifest is invalid: {}", newer.error()));
  // The version is settled before the platforms are read, so a broken platform entry in a manifest
  // that is not newer raises no error.
  if (*newer <= 0) return std::nullopt;
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return std::nullopt;
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::nullopt;
  auto url = json::field<std::string>(*entry, "url");
  auto signature = json::field<std::string>(*entry, "signature");
  if (!url || !signature) {
    return fail(fmt::format("the update manifest is invalid: {}", !url ? url.error() : signature.error()));
  }
  UpdateOffer offer{*version, "", std::nullopt, *url, *signature};
  // `body` and `date` are optional, and a value that is not a string counts as missing: the body
  // then stays empty and the date unset.
  if (auto body = manifest.find("body"); body != manifest.end() && body->is_string()) offer.body = *body;
  if (auto date = manifest.find("date"); date != manifest.end() && date->is_string()) offer.date = *date;
  return offer;
}

}  // namespace tovanta::updater
