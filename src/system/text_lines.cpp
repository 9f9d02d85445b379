/*
 * Cuts UTF-8 text into trimmed values, lines and pieces. Trimming and splitting step through the
 * text by decoded code point, while line splitting only looks for line break bytes. The results
 * are views into the caller's text, so that text has to outlive them. Invalid bytes are kept as
 * ordinary content and are never an error.
 */
#include "system/text_lines.h"

#include <cstdint>

namespace tovanta::system {
namespace {

// Expects a decoded code point, not a byte: 0xA0 is also the second byte of "à" (C3 A0), which
// must not count as a space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; invalid bytes count as one non-space unit.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
  // A stray continuation byte or a sequence cut off by the end counts as one byte, so the size is
  // at least 1 and the callers' loops always advance.
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    // For the bytes C2 A0 the lead leaves 2, and 2 * 64 + 0x20 gives 0xA0, the no-break space.
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

// The length of the white-space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    const auto [c, size] = decode_at(text, end - length);
    if (size == length) return is_white_space(c) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, size] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += size;
  }
  std::size_t end = text.size();
  // Stopping at begin makes text of nothing but white space come out empty.
  while (end > begin) {
    const auto size = white_space_before(text, end);
    if (size == 0) break;
    end -= size;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // "a\r\nb\n" gives "a" and "b": start then equals the size and the loop ends. Blank lines in
    // between stay in the list as empty views.
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  // npos means that no piece is open; otherwise this is the offset of the current piece's first
  // byte.
  std::size_t piece_start = std::string_view::npos;
  while (at < text.size()) {
    const auto [c, size] = decode_at(text, at);
    if (is_white_space(c)) {
      if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = at;
    }
    at += size;
  }
  // A piece that reaches the end of the text has no white space after it to close it.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

}  // namespace tovanta::system
