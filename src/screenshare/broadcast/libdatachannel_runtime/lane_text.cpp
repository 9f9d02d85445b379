/*
 * Splits SDP and ICE candidate text into views and builds owned strings or comparisons from them.
 * The SDP functions are layered: candidate lines are stripped, the rest is normalized, credentials
 * are read from the normalized text, and the ufrag is the first half of those credentials.
 * Candidate lines are instead cut into whitespace-separated tokens. The internal splitting and
 * trimming helpers return views into their argument, so that text must stay alive while the views
 * are in use.
 */
#include "screenshare/broadcast/libdatachannel_runtime/lane_text.h"

#include <vector>

namespace tovanta::screenshare::broadcast {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts both CR LF and bare LF endings. Inner empty lines are kept but an empty last piece is
// not: "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n" gives just "a".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first "typ" in any letter case decides; if nothing follows it, the result is empty and no
// later token is tried.
std::optional<std::string_view> token_after_typ(const std::vector<std::string_view>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (lower(tokens[i]) == "typ") {
      if (i + 1 < tokens.size()) return tokens[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string strip_candidate_lines(std::string_view sdp) {
  std::string out;
  for (auto line : lines_of(sdp)) {
    if (line.starts_with("a=candidate:") || line == "a=end-of-candidates") continue;
    out.append(line).append("\r\n");
  }
  return out;
}

std::string normalize_remote_sdp(std::string_view sdp) {
  // Kept in a named local because the lines below are views into it.
  const auto stripped = strip_candidate_lines(sdp);
  std::string out;
  for (auto line : lines_of(stripped)) {
    line = trim_end(line);
    if (trim(line).empty()) continue;
    out.append(line).append("\r\n");
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> sdp_ice_credentials(std::string_view sdp) {
  const auto normalized = normalize_remote_sdp(sdp);
  std::optional<std::string> ufrag;
  std::optional<std::string> pwd;
  for (auto line : lines_of(normalized)) {
    // The first matching line wins, even if its value is blank; a blank value then makes the whole
    // result empty. 12 and 10 are the lengths of the two prefixes, so "a=ice-ufrag: ab" yields
    // "ab".
    if (!ufrag && line.starts_with("a=ice-ufrag:")) ufrag = std::string(trim(line.substr(12)));
    if (!pwd && line.starts_with("a=ice-pwd:")) pwd = std::string(trim(line.substr(10)));
  }
  if (!ufrag || !pwd || ufrag->empty() || pwd->empty()) return std::nullopt;
  return std::pair{std::move(*ufrag), std::move(*pwd)};
}

std::optional<std::string> sdp_ice_ufrag(std::string_view sdp) {
  auto credentials = sdp_ice_credentials(sdp);
  if (!credentials) return std::nullopt;
  return std::move(credentials->first);
}

bool same_ice_credentials(const std::optional<std::string>& stored, std::string_view sdp) {
  if (!stored) return false;
  const auto old_credentials = sdp_ice_credentials(*stored);
  const auto new_credentials = sdp_ice_credentials(sdp);
  // Two descriptions that both lack credentials do not count as the same.
  return old_credentials && new_credentials && *old_credentials == *new_credentials;
}

std::string candidate_type_label(std::string_view candidate) {
  const auto type = token_after_typ(tokens_of(candidate));
  if (!type) return "unknown";
  auto label = lower(*type);
  if (label == "host" || label == "srflx" || label == "prflx" || label == "relay") return label;
  return "unknown";
}

CandidateTypeAndProtocol candidate_type_and_protocol(std::string_view line) {
  line = trim(line);
  if (line.starts_with("a=")) line.remove_prefix(2);
  const auto tokens = tokens_of(line);
  if (tokens.empty() || tokens[0].size() <= 9 || !tokens[0].starts_with("candidate:")) return {};
  CandidateTypeAndProtocol result;
  // The third token is the protocol: "a=candidate:1 1 UDP ..." gives "udp". The type is passed on
  // as found, not limited to known labels.
  if (tokens.size() >= 3) result.protocol = lower(tokens[2]);
  if (auto type = token_after_typ(tokens)) result.type = lower(*type);
  return result;
}

std::string remote_ice_candidate_key(const LibdatachannelRemoteIceCandidate& candidate) {
  std::string key(trim(candidate.candidate));
  key += '\x1f';
  // A missing mid and "0" give the same key, as do a missing and an empty ufrag, so such repeats
  // count as duplicates. A missing m-line index leaves its field empty and therefore differs from
  // index 0.
  key += candidate.sdp_mid.value_or("0");
  key += '\x1f';
  if (candidate.sdp_m_line_index) key += std::to_string(*candidate.sdp_m_line_index);
  key += '\x1f';
  key += candidate.username_fragment.value_or("");
  return key;
}

}  // namespace tovanta::screenshare::broadcast
