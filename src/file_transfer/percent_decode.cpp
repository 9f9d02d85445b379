/*
 * Turns percent escapes back into bytes in one pass from left to right, then checks the result as
 * a whole; the first bad escape ends the pass with an error.
 */
#include "file_transfer/percent_decode.h"

#include <fmt/format.h>

#include <optional>

#include "core/text.h"

namespace tovanta::file_transfer {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

Result<std::string> percent_decode_header_value(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      decoded.push_back(value[i]);
      continue;
    }
    // An escape takes three characters from i on: "%4" leaves 2 and is refused, "%41" leaves 3.
    if (value.size() - i < 3) return fail(fmt::format("truncated percent escape in header value: {}", value));
    const auto high = hex_digit(value[i + 1]);
    const auto low = hex_digit(value[i + 2]);
    if (!high || !low) return fail(fmt::format("invalid percent escape in header value: {}", value));
    // For "%2F" this is 2 * 16 + 15 = 47, a slash.
    decoded.push_back(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  // Checked after the loop because one character may span several escapes, as in "%C3%A9".
  if (!text::is_valid_utf8(decoded)) return fail(fmt::format("header value is not UTF-8: {}", value));
  return decoded;
}

}  // namespace tovanta::file_transfer
