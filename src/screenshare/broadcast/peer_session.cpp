/*
 * Reads a peer's RTCP feedback in an endless loop and feeds it to the keyframe controller, which
 * is shared behind its own async mutex. Each pass waits for one batch from the sender, tallies
 * PLI, FIR and NACK, logs them, then records them under the controller's lock. A failed read is
 * the way out of the loop.
 */
#include "screenshare/broadcast/peer_session.h"

#include <vector>

#include "core/log.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/local_ice.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

namespace rtc = platform::webrtc;

namespace {
constexpr const char* kPeerSessionTarget = "Tovanta::screenshare::broadcast::peer_session";
}

async::Task<> run_peer_rtcp_reader(std::string peer_id, std::string session_id, std::string native_peer_instance_id,
                                   std::shared_ptr<rtc::PeerConnection> connection,
                                   std::shared_ptr<rtc::VideoSender> sender,
                                   std::shared_ptr<LockedKeyframeController> controller, const platform::Clock* clock) {
  for (;;) {
    // The callback holds its own reference to the sender, so the sender outlives a read that is
    // still pending.
    auto read = rtc::await_completion<std::vector<rtc::RtcpFeedbackKind>>(
        [sender](rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> done) { sender->read_rtcp(std::move(done)); });
    auto batch = co_await std::move(read);
    if (!batch) {
      log::warn(kPeerSessionTarget,
                "[NativeBroadcast] ANDROID_REALTIME_UPLINK_RTCP_READER_FINISHED session={} peer={} "
                "nativePeerInstanceId={} pcState={} iceState={} signalingState={} error={}",
                session_id, peer_id, native_peer_instance_id, standard_state_name(connection->connection_state()),
                standard_state_name(connection->ice_connection_state()),
                standard_state_name(connection->signaling_state()), batch.error());
      // There is no retry: after one failed read this peer's feedback no longer reaches the
      // controller.
      co_return;
    }
    std::uint64_t pli = 0, fir = 0, nack = 0;
    for (const auto kind : *batch) {
      if (kind == rtc::RtcpFeedbackKind::pli) ++pli;
      if (kind == rtc::RtcpFeedbackKind::fir) ++fir;
      if (kind == rtc::RtcpFeedbackKind::nack) ++nack;
    }
    if (nack > 0)
      log::info(kPeerSessionTarget,
                "[NativeBroadcast] NACK observed for peer {} - recording recovery signal for session-wide controller",
                peer_id);
    if (pli > 0 || fir > 0)
      log::info(kPeerSessionTarget, "[NativeBroadcast] PLI_FIR_OBSERVED peer={} pli={} fir={}", peer_id, pli, fir);
    if (pli == 0 && fir == 0 && nack == 0) continue;
    // Taken only once a batch holds something to record, and released at the end of the pass, so
    // the lock is not held while waiting for the next read.
    auto guard = co_await controller->mutex.lock();
    auto& counts = controller->value;
    // PLI and FIR are recorded one call per packet, NACKs as one call with the total: two PLI and
    // five NACK make two record_pli calls and one record_nacks with 5.
    for (std::uint64_t i = 0; i < pli; ++i) counts.record_pli(unix_time_ms(*clock));
    for (std::uint64_t i = 0; i < fir; ++i) counts.record_fir(unix_time_ms(*clock));
    if (nack > 0) counts.record_nacks(nack, unix_time_ms(*clock));
  }
}

}  // namespace tovanta::screenshare::broadcast
