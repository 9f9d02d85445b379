/*
 * Tells whether an address looks like a logout page by comparing its text with fixed word lists,
 * and holds the switch for blocking such pages. is_logout_url trims and lower-cases a copy, cuts
 * off the fragment and the host, then gives the path to path_names_logout and, if that finds
 * nothing, the query to query_names_logout. Both expect lower-case text, since the lists are
 * lower-case and compared exactly. The test does not consult the switch, so a caller has to ask
 * for both.
 */
#include "webview/logout_blocking.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>

namespace tovanta::webview {

namespace {

// Guards no other data, so relaxed loads and stores are enough.
std::atomic<bool> blocking{false};

constexpr std::array<std::string_view, 9> kLogoutKeywords = {"logout",   "log-out", "log_out", "signout", "sign-out",
                                                             "sign_out", "logoff",  "log-off", "log_off"};
constexpr std::array<std::string_view, 8> kActionKeys = {"m",    "act",   "cmd",    "mode",
                                                         "type", "event", "action", "command"};
constexpr std::string_view kSpecialSegment = "nidlogin.logout";

bool is_keyword(std::string_view text) { return std::ranges::find(kLogoutKeywords, text) != kLogoutKeywords.end(); }
bool is_action_key(std::string_view text) { return std::ranges::find(kActionKeys, text) != kActionKeys.end(); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar value of a well-formed UTF-8 sequence of `length` bytes at `at`, or none.
std::optional<char32_t> decode(std::string_view s, std::size_t at, std::size_t length) {
  // Checked before any byte is read; `length` must be at least 1, because the lead byte is read
  // next.
  if (at + length > s.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char lead = byte(0);
  char32_t value = 0;
  if (length == 1) return lead < 0x80 ? std::optional<char32_t>(lead) : std::nullopt;
  if (length == 2 && (lead & 0xE0) == 0xC0)
    value = lead & 0x1F;
  else if (length == 3 && (lead & 0xF0) == 0xE0)
    value = lead & 0x0F;
  else
    return std::nullopt;
  // Each continuation byte adds six bits: E2 80 89 gives 0x2, then 0x80, then 0x2009, which is
  // white space.
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return value;
}

// White space lies in the first three bytes of UTF-8; longer sequences are never white space.
std::string_view trim_white_space(std::string_view s) {
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t length = 1; length <= 3; ++length) {
      if (auto c = decode(s, 0, length); c && is_white_space(*c)) {
        s.remove_prefix(length);
        trimmed = true;
        break;
      }
    }
  }
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    // The bound on s.size() keeps the start offset from wrapping below zero. A lone continuation
    // byte does not decode at length 1, so the loop goes on to the two and three byte sequences
    // that end there.
    for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length) {
      if (auto c = decode(s, s.size() - length, length); c && is_white_space(*c)) {
        s.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

bool path_names_logout(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty()) continue;
    // Compared whole and before the cut at the dot, which would leave only "nidlogin", a text that
    // is not in the keyword list.
    if (segment == kSpecialSegment) return true;
    // Only the text before the first dot counts: "logout.php" gives "logout" and matches,
    // "my-logout" does not.
    if (is_keyword(segment.substr(0, segment.find('.')))) return true;
  }
  return false;
}

bool query_names_logout(std::string_view query) {
  for (;;) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    const auto eq = part.find('=');
    const auto key = part.substr(0, eq);
    // The value runs to the next '&' and must equal a keyword: "action=logout" matches,
    // "action=logout=1" and a bare "logout" do not.
    const auto value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (is_action_key(key) && is_keyword(value)) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

void set_logout_blocking(bool enabled) { blocking.store(enabled, std::memory_order_relaxed); }

bool logout_blocking_enabled() { return blocking.load(std::memory_order_relaxed); }

bool is_logout_url(std::string_view url) {
  std::string text(trim_white_space(url));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = text;
  if (!rest.starts_with("http://") && !rest.starts_with("https://")) return false;
  // The fragment goes first, because it may itself hold '/' or '?' and would then be taken for a
  // path or query.
  rest = rest.substr(0, rest.find('#'));
  rest.remove_prefix(rest.find("://") + 3);
  const auto authority_end = rest.find_first_of("/?");
  // A query may follow the host directly: "host?action=logout" leaves an empty path and a query
  // that is still examined.
  const std::string_view path_and_query = authority_end == std::string_view::npos ? "/" : rest.substr(authority_end);
  const auto question = path_and_query.find('?');
  if (path_names_logout(path_and_query.substr(0, question))) return true;
  return question != std::string_view::npos && query_names_logout(path_and_query.substr(question + 1));
}

}  // namespace tovanta::webview
