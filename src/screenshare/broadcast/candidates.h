#pragma once
// Reading ICE candidate lines and SDP texts: the candidate type, the parsed summary with its identity key, the
// per-type counters, the media id of the video section and the candidate types an offer lists.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovanta::screenshare::broadcast {

// "host", "srflx", "prflx", "relay" or "unknown".
using CandidateTypeCounts = std::map<std::string, std::uint64_t>;

struct CandidateSummary {
  std::string candidate_key;
  std::optional<std::string> protocol;  // lower case
  std::string candidate_type;
  std::optional<std::string> address;
  std::optional<std::string> related_address;
  std::optional<std::string> tcp_type;  // lower case
  std::optional<std::uint32_t> priority;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> related_port;
};

// The value after the first exact "typ" token when it is one of the four known types, else "unknown". Exact
// comparison: callers that ignore letter case pass lower-case text.
std::string candidate_type_of(std::string_view candidate);

// Adds 1 under the type's name ("unknown" for anything else or absence).
void count_candidate_type(CandidateTypeCounts& counts, const std::optional<std::string>& type);

CandidateSummary summarize_candidate(std::string_view candidate, const std::optional<std::string>& sdp_mid,
                                     std::optional<std::uint16_t> sdp_mline_index, std::string_view fallback_type);

// The non-blank "a=mid:" value of the first video section that has one.
std::optional<std::string> canonical_video_mid(std::string_view sdp);

// The candidate types of every "a=candidate:" line of an SDP ("typ" found ignoring letter case).
CandidateTypeCounts offer_candidate_type_counts(std::string_view sdp);

// Non-overlapping occurrences of "a=candidate:".
std::uint64_t count_sdp_candidates(std::string_view sdp);

// Helpers shared with the remote side.
std::string trim_whitespace(std::string_view text);
bool is_blank(std::string_view text);
std::string ascii_lower(std::string_view text);
// "-" for an absent value.
std::string or_dash(const std::optional<std::string>& value);
template <class N>
std::string or_dash(const std::optional<N>& value) {
  return value ? std::to_string(*value) : std::string("-");
}

}  // namespace tovanta::screenshare::broadcast
