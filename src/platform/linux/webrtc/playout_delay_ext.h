#pragma once
// The playout-delay RTP header extension as a GStreamer header-extension element (GStreamer 1.22 has none): it asks
// the receiver to hold each frame between a minimum and a maximum delay before it is shown, in steps of 10 ms. A
// minimum and maximum of 0 ask for a frame to be shown as soon as it is decoded.

#include <gst/rtp/rtp.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/webrtc.h"

namespace tovanta::platform::webrtc::gst {

inline constexpr const char* kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
// The extension id our offers carry; the answer must keep it.
inline constexpr unsigned kPlayoutDelayExtensionId = 6;

// The three bytes of the extension: 12 bits of minimum, then 12 bits of maximum, each in 10 ms steps, rounded up and
// capped at 40950 ms.
std::array<std::uint8_t, 3> playout_delay_bytes(const PlayoutDelay& delay);
// The delay the three bytes carry; none when there are fewer.
std::optional<PlayoutDelay> parse_playout_delay(const std::uint8_t* data, std::size_t size);

// A new, floating extension element with `id` that writes `delay` on every packet.
GstRTPHeaderExtension* make_playout_delay_extension(unsigned id, const PlayoutDelay& delay);

}  // namespace tovanta::platform::webrtc::gst
