#pragma once
// The WebRTC engine on GStreamer webrtcbin: one pipeline and webrtcbin per peer, each peer's video fed from the
// shared source through its own appsrc, leaky queue and payloader.
//
// Not available through webrtcbin 1.22, so reported as absent (EngineCapabilities): candidate-pair state, bytes
// and RTT; the selected candidate pair; transport bytes; a second STUN server; SCTP tuning; a per-candidate add
// error; the AES-GCM SRTP profile; a certificate shared by the connections of a session. The candidates of the
// selected pair (selected_candidates) come from the ICE agent of a connection's data-channel transport.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/webrtc.h"

namespace tovanta::platform::webrtc {

// Initialises GStreamer on first use; fails when webrtcbin or its plugins are missing.
Result<std::unique_ptr<Engine>> make_gst_webrtc_engine();
// The same engine with GStreamer initialised on a thread of its own, started now: the call returns at once, and
// connections, certificates and log handlers wait for it. When GStreamer is missing they fail with the reason.
std::unique_ptr<Engine> make_gst_webrtc_engine_in_background();

// Receiving side of a connection of this engine (tests and tools): every incoming H.264 access unit in Annex B form,
// on a streaming thread.
Status gst_on_received_video(PeerConnection& connection, std::function<void(std::vector<std::uint8_t>)> handler);
// Asks the remote sender for a keyframe (a PLI) on the incoming video.
Status gst_request_keyframe(PeerConnection& connection);

}  // namespace tovanta::platform::webrtc
