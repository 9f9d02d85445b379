// The webrtcbin engine's SDP text helpers on any description a peer could send.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/webrtc/sdp_lines.h"

using namespace tovanta::platform::webrtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sdp(reinterpret_cast<const char*>(data), size);
  const auto mids = sdp_media_ids(sdp);
  (void)sdp_first_video_payload_type(sdp);
  // With nothing to add, the text must come back byte for byte, even when it is not valid SDP.
  if (sdp_with_candidates(sdp, {}) != sdp) __builtin_trap();
  std::vector<GatheredCandidate> candidates;
  // Goes one index past the last media id: two ids give 0, 1 and 2, so the last candidate matches
  // none.
  for (unsigned i = 0; i <= mids.size(); ++i) candidates.emplace_back(i, "candidate:1 1 udp 1 127.0.0.1 9 typ host");
  (void)sdp_with_candidates(sdp, candidates);
  return 0;
}
