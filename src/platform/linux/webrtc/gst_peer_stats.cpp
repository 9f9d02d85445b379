// A peer connection's statistics: webrtcbin's report, the drop counters and the candidates the ICE agent selected.

#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include "platform/linux/webrtc/gst_internal.h"

namespace tovanta::platform::webrtc::gst {

void GstPeerConnection::get_stats(Completion<StatsReport> done) {
  auto shared_done = std::make_shared<Completion<StatsReport>>(std::move(done));
  g_signal_emit_by_name(state_->webrtcbin.get(), "get-stats", nullptr,
                        make_promise(
                            state_,
                            [shared_done](const std::shared_ptr<PeerState>&, const GstStructure* reply) {
                              (*shared_done)(reply ? map_stats(reply) : StatsReport{});
                            },
                            [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); }));
}

std::optional<CandidatePairIds> GstPeerConnection::selected_candidate_pair() const {
  return std::nullopt;  // webrtcbin does not expose its ICE streams' selected pair
}

namespace {

struct CandidateStatsFree {
  void operator()(GstWebRTCICECandidateStats* stats) const {
    if (stats) gst_webrtc_ice_candidate_stats_free(stats);
  }
};
using CandidateStatsPtr = std::unique_ptr<GstWebRTCICECandidateStats, CandidateStatsFree>;

SelectedCandidate selected_candidate(const GstWebRTCICECandidateStats& stats) {
  return {stats.ipaddr ? stats.ipaddr : "", static_cast<std::uint16_t>(stats.port), stats.proto ? stats.proto : "",
          stats.type ? stats.type : "", stats.prio};
}

}  // namespace

DropCounters GstPeerConnection::drop_counters() const {
  return {state_->drops->send_queue_drops.load(), state_->drops->bus_errors.load()};
}

// webrtcbin keeps no selected pair of its own; the ICE agent has one per stream. The stream is the one under the
// data channels' transport (SCTP over DTLS over ICE), so a connection without data channels gives none.
std::optional<SelectedCandidates> GstPeerConnection::selected_candidates() const {
  GstElement* bin = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || !state_->webrtcbin) return std::nullopt;
    bin = state_->webrtcbin.get();
  }
  GstWebRTCSCTPTransport* sctp_raw = nullptr;
  GstWebRTCICE* agent_raw = nullptr;
  g_object_get(bin, "sctp-transport", &sctp_raw, "ice-agent", &agent_raw, nullptr);
  GstPtr<GstWebRTCSCTPTransport> sctp(sctp_raw);
  GstPtr<GstWebRTCICE> agent(agent_raw);
  if (!sctp || !agent) return std::nullopt;
  GstWebRTCDTLSTransport* dtls_raw = nullptr;
  g_object_get(sctp.get(), "transport", &dtls_raw, nullptr);
  GstPtr<GstWebRTCDTLSTransport> dtls(dtls_raw);
  if (!dtls) return std::nullopt;
  GstWebRTCICETransport* ice_raw = nullptr;
  g_object_get(dtls.get(), "transport", &ice_raw, nullptr);
  GstPtr<GstWebRTCICETransport> ice(ice_raw);
  if (!ice || !GST_IS_WEBRTC_NICE_TRANSPORT(ice.get())) return std::nullopt;
  auto* stream = GST_WEBRTC_ICE_STREAM(GST_WEBRTC_NICE_TRANSPORT(ice.get())->stream);
  if (stream == nullptr) return std::nullopt;
  GstWebRTCICECandidateStats* local_raw = nullptr;
  GstWebRTCICECandidateStats* remote_raw = nullptr;
  if (!gst_webrtc_ice_get_selected_pair(agent.get(), stream, &local_raw, &remote_raw)) return std::nullopt;
  CandidateStatsPtr local(local_raw);
  CandidateStatsPtr remote(remote_raw);
  if (!local || !remote) return std::nullopt;
  return SelectedCandidates{selected_candidate(*local), selected_candidate(*remote)};
}
}  // namespace tovanta::platform::webrtc::gst
