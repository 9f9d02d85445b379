/*
 * Reads single request headers as text, percent-decoded text or a number. The three readers share
 * present_value(), which finds the header and checks its bytes, so they report a missing header
 * with the same text and differ only in what they make of the value.
 */
#include "ipc/raw_headers.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "file_transfer/percent_decode.h"

namespace tovanta::ipc {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

Result<std::string_view> present_value(const Headers& headers, std::string_view name) {
  const auto it = std::ranges::find_if(headers, [name](const auto& header) { return same_name(header.first, name); });
  // The first header with a matching name decides: if its value has a refused byte, a later
  // duplicate is not tried.
  if (it == headers.end() || !is_visible_header_value(it->second)) return fail(fmt::format("missing {} header", name));
  // A view into the caller's headers, valid only while they are unchanged.
  return std::string_view(it->second);
}

}  // namespace

bool is_visible_header_value(std::string_view value) {
  // An empty value passes, so an empty header counts as present: header_text() returns an empty
  // string, while header_decimal_u64() calls it invalid.
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

Result<std::string> header_text(const Headers& headers, std::string_view name) {
  auto value = present_value(headers, name);
  if (!value) return fail(std::move(value.error()));
  return std::string(*value);
}

Result<std::string> header_percent_decoded(const Headers& headers, std::string_view name) {
  auto value = present_value(headers, name);
  if (!value) return fail(std::move(value.error()));
  return file_transfer::percent_decode_header_value(*value);
}

Result<std::uint64_t> header_decimal_u64(const Headers& headers, std::string_view name) {
  auto value = present_value(headers, name);
  if (!value) return fail(std::move(value.error()));
  std::string_view digits = *value;
  // Drops one plus sign only: "+7" gives 7, "+" leaves nothing and fails, and "++7" fails at the
  // second sign.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto invalid = [name] { return fail(fmt::format("invalid {} header", name)); };
  if (digits.empty()) return invalid();
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return invalid();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the number cannot wrap. After 1844674407370955161, a final 5
    // gives a limit of 1844674407370955161 and passes; a final 6 lowers the limit to
    // 1844674407370955160 and fails.
    if (number > (kMax - digit) / 10) return invalid();
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace tovanta::ipc
