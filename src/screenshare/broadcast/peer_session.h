#pragma once
// The RTCP reader of one peer: reads the feedback of the peer's RTP sender until the sender stops.

#include <memory>
#include <string>

#include "core/async/runtime.h"
#include "platform/webrtc.h"

namespace tovanta::screenshare::broadcast {

async::Task<> run_peer_rtcp_reader(std::string peer_id, std::string session_id, std::string native_peer_instance_id,
                                   std::shared_ptr<platform::webrtc::PeerConnection> connection,
                                   std::shared_ptr<platform::webrtc::VideoSender> sender);

}  // namespace tovanta::screenshare::broadcast
