#pragma once
// The RTCP reader of one peer: counts the PLI, FIR and NACK feedback of the peer's RTP sender into the session's
// keyframe controller until the sender stops.

#include <memory>
#include <string>

#include "core/async/runtime.h"
#include "platform/clock.h"
#include "platform/webrtc.h"
#include "screenshare/broadcast/keyframe_controller.h"

namespace tovanta::screenshare::broadcast {

async::Task<> run_peer_rtcp_reader(std::string peer_id, std::string session_id, std::string native_peer_instance_id,
                                   std::shared_ptr<platform::webrtc::PeerConnection> connection,
                                   std::shared_ptr<platform::webrtc::VideoSender> sender,
                                   std::shared_ptr<LockedKeyframeController> controller, const platform::Clock* clock);

}  // namespace tovanta::screenshare::broadcast
