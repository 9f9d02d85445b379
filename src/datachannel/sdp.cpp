/*
 * Turns SDP text into an ordered list of typed lines and back. parse_sdp walks the text once,
 * checks each line as it meets it and returns an error at the first one that breaks a rule, so a
 * session is returned only when the whole text passed. Two flags carry the required order across
 * lines: timing must come before media, and not after it. The helpers judge single values and keep
 * no state. Line types without a rule of their own are kept unexamined.
 */
#include "datachannel/sdp.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovanta::datachannel {

namespace {

// Splits on every single space and keeps empty fields: "a  b" gives "a", "" and "b", and an empty
// value gives one empty field. Doubled or trailing spaces therefore show up as a wrong count or an
// empty field. The views point into `value`.
std::vector<std::string_view> fields_of(std::string_view value) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto space = value.find(' ', start);
    const auto end = space == std::string_view::npos ? value.size() : space;
    fields.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool is_number(std::string_view field) {
  return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_non_empty(const std::vector<std::string_view>& fields) {
  return std::none_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); });
}

// o=<username> <sess-id> <sess-version> <nettype> <addrtype> <unicast-address>
bool valid_origin(std::string_view value) {
  const auto f = fields_of(value);
  return f.size() == 6 && all_non_empty(f) && is_number(f[1]) && is_number(f[2]);
}

// t=<start-time> <stop-time>
bool valid_timing(std::string_view value) {
  const auto f = fields_of(value);
  // No separate check for empty fields is needed, as is_number refuses them.
  return f.size() == 2 && is_number(f[0]) && is_number(f[1]);
}

// m=<media> <port>[/<number of ports>] <proto> <fmt> ...
bool valid_media(std::string_view value) {
  const auto f = fields_of(value);
  if (f.size() < 4 || !all_non_empty(f)) return false;
  const auto slash = f[1].find('/');
  if (slash == std::string_view::npos) return is_number(f[1]);
  // Only the first slash splits: "9/2" passes, while "9/" and "9/2/3" fail on the second part.
  return is_number(f[1].substr(0, slash)) && is_number(f[1].substr(slash + 1));
}

}  // namespace

Result<SdpSession> parse_sdp(std::string_view text) {
  SdpSession session;
  std::size_t start = 0;
  std::size_t number = 0;
  bool seen_timing = false;
  bool in_media = false;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    // The size test comes first because line[1] is read next; it also refuses blank lines.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
      return fail(fmt::format("invalid SDP line {}: {:?}", number, line));
    const char type = line[0];
    const std::string_view value = line.substr(2);
    const char expected_first[] = {'v', 'o', 's'};
    if (number <= 3 && type != expected_first[number - 1])
      return fail(fmt::format("SDP line {}: expected {}=", number, expected_first[number - 1]));
    if (type == 'v' && value != "0") return fail(fmt::format("SDP line {}: unsupported version {:?}", number, value));
    if (type == 'o' && !valid_origin(value)) return fail(fmt::format("SDP line {}: invalid origin", number));
    if (type == 's' && value.empty()) return fail(fmt::format("SDP line {}: empty session name", number));
    if (type == 't') {
      if (!valid_timing(value)) return fail(fmt::format("SDP line {}: invalid timing", number));
      // in_media is never reset, so every t= after the first m= is refused, while several before
      // it are accepted.
      if (in_media) return fail(fmt::format("SDP line {}: timing inside a media section", number));
      seen_timing = true;
    }
    if (type == 'm') {
      if (!seen_timing) return fail(fmt::format("SDP line {}: media before timing", number));
      if (!valid_media(value)) return fail(fmt::format("SDP line {}: invalid media line", number));
      in_media = true;
    }
    if (number > 3 && (type == 'v' || type == 'o' || type == 's'))
      return fail(fmt::format("SDP line {}: repeated {}=", number, type));
    session.lines.push_back({type, std::string(value)});
  }
  // Reached with fewer than three lines, including empty text, which skips the loop.
  if (number < 3) return fail("SDP: missing v=, o= or s= line");
  if (!seen_timing) return fail("SDP: missing t= line");
  return session;
}

std::string write_sdp(const SdpSession& session) {
  std::string text;
  for (const auto& line : session.lines) {
    text += line.type;
    text += '=';
    text += line.value;
    text += "\r\n";
  }
  return text;
}

}  // namespace tovanta::datachannel
