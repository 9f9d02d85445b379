#pragma once
// Pure text functions on SDP and ICE candidate lines used by the lanes. Threads: any.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "screenshare/broadcast/libdatachannel_runtime/lane.h"

namespace tovanta::screenshare::broadcast {

// The lines without "a=candidate:..." and "a=end-of-candidates", joined and ended with CR LF.
std::string strip_candidate_lines(std::string_view sdp);
// strip_candidate_lines, then every line right-trimmed and blank lines dropped.
std::string normalize_remote_sdp(std::string_view sdp);
// (ufrag, pwd), both present and non-empty.
std::optional<std::pair<std::string, std::string>> sdp_ice_credentials(std::string_view sdp);
std::optional<std::string> sdp_ice_ufrag(std::string_view sdp);
bool same_ice_credentials(const std::optional<std::string>& stored, std::string_view sdp);
// "host", "srflx", "prflx", "relay" or "unknown".
std::string candidate_type_label(std::string_view candidate);
struct CandidateTypeAndProtocol {
  std::optional<std::string> type;
  std::optional<std::string> protocol;
};
CandidateTypeAndProtocol candidate_type_and_protocol(std::string_view line);
// Trimmed candidate, mid or "0", m-line index or "", ufrag or "", joined by U+001F.
std::string remote_ice_candidate_key(const LibdatachannelRemoteIceCandidate& candidate);

}  // namespace tovanta::screenshare::broadcast
