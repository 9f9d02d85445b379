/*
 * Decides whether a text has the form of an ICE candidate line, without resolving or interpreting
 * the address. The text is cut at single blanks into views of the input, and each field is then
 * checked by position with a small character or number test. Extra fields after the eighth must
 * come in name and value pairs. The answer is yes or no; the failing field is not reported.
 */
#include "datachannel/library/candidate_syntax.h"

#include <algorithm>
#include <vector>

namespace tovanta::datachannel::library {

namespace {

std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start < text.size()) {
    // With no further blank, find returns npos and min turns it into the end of the text, so the
    // last field needs no special case.
    const auto end = std::min(text.find(' ', start), text.size());
    if (end == start) return {};  // an empty field: two blanks in a row, or a leading or trailing blank
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The loop cannot see one trailing blank: for "a b " it stops with start equal to the size, 4,
  // before meeting the empty field.
  if (!text.empty() && text.back() == ' ') return {};
  return tokens;
}

bool digits(std::string_view field, std::size_t max_length) {
  return !field.empty() && field.size() <= max_length &&
         std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ice_chars(std::string_view field, std::size_t max_length) {
  return !field.empty() && field.size() <= max_length && std::all_of(field.begin(), field.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/';
  });
}

bool address_chars(std::string_view field) {
  return !field.empty() && field.size() <= 255 && std::all_of(field.begin(), field.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
           c == '-' || c == '%';
  });
}

bool is_port(std::string_view field) {
  // At most five digits, so the value stays at or below 99999 and cannot overflow. 65535 passes
  // and 65536 fails; leading zeros are accepted.
  if (!digits(field, 5)) return false;
  unsigned value = 0;
  for (char c : field) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 65535;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Setting bit 0x20 folds ASCII letters: 'U' (0x55) becomes 'u' (0x75). Meant for comparing with
  // words made of letters only.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

bool is_valid_candidate(std::string_view text) {
  if (text.starts_with("a=")) text.remove_prefix(2);
  if (!text.starts_with("candidate:")) return false;
  text.remove_prefix(10);
  const auto t = tokens_of(text);
  // An empty list from tokens_of fails here too. The even remainder guarantees that t[i + 1]
  // exists in the loop below: 8 or 12 fields pass, 9 do not.
  if (t.size() < 8 || (t.size() - 8) % 2 != 0) return false;
  if (!ice_chars(t[0], 32) || !digits(t[1], 3)) return false;
  if (!equals_ignoring_case(t[2], "udp") && !equals_ignoring_case(t[2], "tcp")) return false;
  if (!digits(t[3], 10) || !address_chars(t[4]) || !is_port(t[5]) || t[6] != "typ") return false;
  if (t[7] != "host" && t[7] != "srflx" && t[7] != "prflx" && t[7] != "relay") return false;
  for (std::size_t i = 8; i < t.size(); i += 2) {
    // Only these two names have their values checked; pairs with other names are accepted as they
    // are.
    if ((t[i] == "raddr" && !address_chars(t[i + 1])) || (t[i] == "rport" && !is_port(t[i + 1]))) return false;
  }
  return true;
}

}  // namespace tovanta::datachannel::library
