/*
 * Parses ICE candidate text and SDP into types, counts and identity keys by plain string scanning.
 * Candidate readers cut the text into whitespace tokens and look for a name token followed by its
 * value; SDP readers walk the text line by line or search it as a whole. Malformed input is not
 * reported as an error: a field that cannot be read stays absent, and a type that is not
 * recognised is counted as unknown. The functions keep no state between calls.
 */
#include "screenshare/broadcast/candidates.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace tovanta::screenshare::broadcast {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The tokens are views into `text`, so they must not outlive it. Runs of whitespace yield no empty
// tokens.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Digits only with an optional leading "+"; absent on overflow.
template <class N>
std::optional<N> parse_unsigned(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit stops the value near N's maximum, so the 64-bit sum cannot wrap
    // for the 16- and 32-bit types used here: "65536" as a port is rejected at its last digit,
    // when the value passes 65535.
    if (value > std::numeric_limits<N>::max()) return std::nullopt;
  }
  return static_cast<N>(value);
}

bool is_known_type(std::string_view type) {
  return type == "host" || type == "srflx" || type == "prflx" || type == "relay";
}

// Lines split at LF, a trailing CR dropped.
template <class F>
void for_each_line(std::string_view text, F&& visit) {
  std::size_t start = 0;
  // `<=` also visits the empty line after a final LF, and one empty line for empty text: "a"
  // followed by LF gives "a" and then "".
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : std::string("-"); }

std::string candidate_type_of(std::string_view candidate) {
  const auto tokens = split_whitespace(candidate);
  // Stops one short of the end because the last token has no value after it. The first "typ"
  // decides: "typ foo typ host" gives "unknown".
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] != "typ") continue;
    return is_known_type(tokens[i + 1]) ? std::string(tokens[i + 1]) : std::string("unknown");
  }
  return "unknown";
}

void count_candidate_type(CandidateTypeCounts& counts, const std::optional<std::string>& type) {
  const std::string key = type && is_known_type(*type) ? *type : std::string("unknown");
  ++counts[key];
}

CandidateSummary summarize_candidate(std::string_view candidate, const std::optional<std::string>& sdp_mid,
                                     std::optional<std::uint16_t> sdp_mline_index, std::string_view fallback_type) {
  const auto tokens = split_whitespace(candidate);
  CandidateSummary summary;
  std::optional<std::string> foundation;
  std::optional<std::string> type;
  // Six tokens are the minimum for the fixed fields at 0 to 5; shorter text leaves them all absent
  // and takes the fallback type, though a key is still built.
  if (tokens.size() >= 6) {
    // Repeated prefixes are stripped too, so "candidate:7" and "candidate:candidate:7" both give
    // the foundation "7".
    std::string_view first = tokens[0];
    while (first.starts_with("candidate:")) first.remove_prefix(10);
    foundation = std::string(first);
    summary.protocol = ascii_lower(tokens[2]);
    summary.priority = parse_unsigned<std::uint32_t>(tokens[3]);
    summary.address = std::string(tokens[4]);
    summary.port = parse_unsigned<std::uint16_t>(tokens[5]);
    for (std::size_t i = 6; i < tokens.size(); ++i) {
      const auto name = tokens[i];
      const bool has_value = i + 1 < tokens.size();
      if (name == "typ") {
        if (has_value) type = ascii_lower(tokens[i + 1]);
      } else if (name == "raddr") {
        if (has_value) summary.related_address = std::string(tokens[i + 1]);
      } else if (name == "rport") {
        if (has_value) summary.related_port = parse_unsigned<std::uint16_t>(tokens[i + 1]);
      } else if (name == "tcptype") {
        if (has_value) summary.tcp_type = ascii_lower(tokens[i + 1]);
      } else {
        // Unknown names advance by one token, not two, so the token after them is still tested as
        // a name.
        continue;
      }
      ++i;  // a recognised name consumes its value
    }
  }
  summary.candidate_type = type ? *type : std::string(fallback_type);
  summary.candidate_key = fmt::format(
      "foundation={}|protocol={}|ip={}|port={}|type={}|relatedAddress={}|relatedPort={}|sdpMid={}|sdpMLineIndex={}",
      or_dash(foundation), or_dash(summary.protocol), or_dash(summary.address), or_dash(summary.port),
      summary.candidate_type, or_dash(summary.related_address), or_dash(summary.related_port), or_dash(sdp_mid),
      or_dash(sdp_mline_index));
  return summary;
}

std::optional<std::string> canonical_video_mid(std::string_view sdp) {
  bool in_video = false;
  std::optional<std::string> found;
  std::size_t start = 0;
  while (!found && start <= sdp.size()) {
    const auto end = sdp.find('\n', start);
    const auto line = sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("m=")) {
      // Each "m=" line starts a new section, so a mid under "m=audio" is not taken; a video
      // section with a blank mid lets the search go on.
      in_video = line.starts_with("m=video");
    } else if (in_video && line.starts_with("a=mid:")) {
      auto value = trim_whitespace(line.substr(6));
      if (!value.empty()) found = std::move(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

CandidateTypeCounts offer_candidate_type_counts(std::string_view sdp) {
  CandidateTypeCounts counts;
  for_each_line(sdp, [&](std::string_view line) {
    if (!line.starts_with("a=candidate:")) return;
    const auto tokens = split_whitespace(line);
    std::optional<std::string> type;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (ascii_lower(tokens[i]) == "typ") {
        type = ascii_lower(tokens[i + 1]);
        break;
      }
    }
    count_candidate_type(counts, type);
  });
  return counts;
}

std::uint64_t count_sdp_candidates(std::string_view sdp) {
  std::uint64_t count = 0;
  // Searches the whole text, not just line starts; 12 is the length of the searched string.
  for (auto at = sdp.find("a=candidate:"); at != std::string_view::npos; at = sdp.find("a=candidate:", at + 12))
    ++count;
  return count;
}

}  // namespace tovanta::screenshare::broadcast
