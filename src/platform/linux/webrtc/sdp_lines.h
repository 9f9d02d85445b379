#pragma once
// The plain-text SDP work of the webrtcbin engine: finding media ids and the answer's video payload type, and
// adding gathered candidates to a local description. Remote descriptions come from the peer, so nothing here
// trusts their shape. No GStreamer; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovanta::platform::webrtc {

// The "a=mid:" value of each media section, in order; empty for a section without one. A section begins at a
// line starting "m=" after the first line.
std::vector<std::string> sdp_media_ids(std::string_view sdp);

// The first payload type (the fourth field) of the first "m=video " line; nothing when there is none or it does
// not begin with a decimal number that fits an int.
std::optional<int> sdp_first_video_payload_type(std::string_view sdp);

// One gathered candidate: the index of its media section and its text ("candidate:...").
using GatheredCandidate = std::pair<unsigned, std::string>;

// The description with an "a=<candidate>" line for each candidate at the end of the media section it names;
// candidates of sections the description lacks are left out. Lines keep their own endings.
std::string sdp_with_candidates(std::string_view sdp, const std::vector<GatheredCandidate>& candidates);

// The description with "a=max-message-size:<bytes>" after the "a=sctp-port:" line of each data-channel section
// that declares no size. Without it a peer assumes 65,536 bytes in both directions.
std::string sdp_with_max_message_size(std::string_view sdp, std::size_t bytes);

// The description with "a=msid:<stream_id> <track_id>" (no track part when `track_id` is empty) after the
// "a=mid:" line of the first video section, or at its end when it has no mid. Unchanged when that section already
// names a stream, when there is no video section, or when an id is not a single SDP token. The new line ends in
// CRLF.
std::string sdp_with_video_msid(std::string_view sdp, std::string_view stream_id, std::string_view track_id);

}  // namespace tovanta::platform::webrtc
