#include "screenshare/broadcast/peer_session.h"

#include <vector>

#include "core/log.h"
#include "platform/webrtc_async.h"

namespace tovanta::screenshare::broadcast {

namespace rtc = platform::webrtc;

async::Task<> run_peer_rtcp_reader(std::string peer_id, std::string session_id, std::string native_peer_instance_id,
                                   std::shared_ptr<rtc::PeerConnection> connection,
                                   std::shared_ptr<rtc::VideoSender> sender) {
  (void)connection;  // kept alive for as long as its sender is read
  for (;;) {
    auto read = rtc::await_completion<std::vector<rtc::RtcpFeedbackKind>>(
        [sender](rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> done) { sender->read_rtcp(std::move(done)); });
    auto batch = co_await std::move(read);
    if (!batch) {
      log::debug("Tovanta::screenshare::broadcast::peer_session",
                 "[NativeBroadcast] RTCP reader ended session={} peer={} nativePeerInstanceId={}: {}", session_id,
                 peer_id, native_peer_instance_id, batch.error());
      co_return;
    }
  }
}

}  // namespace tovanta::screenshare::broadcast
