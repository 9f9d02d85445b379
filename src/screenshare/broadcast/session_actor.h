#pragma once
// One actor per broadcast session: it takes the session's requests one at a time, in arrival order, and answers
// each through a one-shot reply. Commands reach it only through a BroadcastSessionHandle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/async/channel.h"
#include "core/async/oneshot.h"
#include "core/result.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

struct BroadcastCreatePeerResult {
  std::string session_id;
  std::string peer_id;
  std::string offer_sdp;
  bool queued_by_admission = false;
  std::uint64_t handshake_in_flight = 0;
  std::uint64_t handshake_queue_depth = 0;
};

// A copy of the statistics with the track mode ("sample").
struct BroadcastStatsCopy {
  BroadcastStats stats;
  std::string track_mode;
};

struct CreatePeerRequest {
  std::string peer_id;
  LocalIceEmitter local_ice_emitter;
  PeerStateEmitter peer_state_emitter;
  async::OneShotSender<Result<BroadcastCreatePeerResult>> reply;
};
struct RemovePeerRequest {
  std::string peer_id;
  // When set, only the peer runtime with this native instance id is removed (a prune of a failed runtime must not
  // take away a peer created again under the same id).
  std::optional<std::string> only_instance_id;
  async::OneShotSender<Status> reply;
};
struct SetRemoteDescriptionRequest {
  std::string peer_id;
  std::string sdp;
  std::string type;
  async::OneShotSender<Status> reply;
};
struct AddIceCandidateRequest {
  std::string peer_id;
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  async::OneShotSender<Status> reply;
};
struct RequestKeyframeRequest {
  async::OneShotSender<Status> reply;
};
struct SetQualityPresetRequest {
  std::string preset;
  async::OneShotSender<Status> reply;
};
struct CollectSummaryRequest {
  async::OneShotSender<BroadcastStatsCopy> reply;
};
struct CollectDiagnosticsRequest {
  async::OneShotSender<BroadcastStatsCopy> reply;
};
struct ShutdownRequest {
  async::OneShotSender<Status> reply;
};

using BroadcastSessionRequest = std::variant<CreatePeerRequest, RemovePeerRequest, SetRemoteDescriptionRequest,
                                             AddIceCandidateRequest, RequestKeyframeRequest, SetQualityPresetRequest,
                                             CollectSummaryRequest, CollectDiagnosticsRequest, ShutdownRequest>;

// Shared by the session registry and every caller. Each operation sends one request and waits for its reply;
// "Broadcast session actor channel closed for session {}" once the actor has ended, "Broadcast <request> response
// dropped for session {}" when the actor dropped the request unanswered.
class BroadcastSessionHandle {
 public:
  BroadcastSessionHandle(std::string session_id, std::shared_ptr<LockedSessionState> state,
                         async::Sender<BroadcastSessionRequest> requests);

  const std::string& session_id() const { return session_id_; }
  const std::shared_ptr<LockedSessionState>& state() const { return state_; }

  async::Task<Result<BroadcastCreatePeerResult>> create_peer(std::string peer_id, LocalIceEmitter local_ice_emitter,
                                                             PeerStateEmitter peer_state_emitter);
  async::Task<Status> remove_peer(std::string peer_id, std::optional<std::string> only_instance_id = std::nullopt);
  async::Task<Status> set_remote_description(std::string peer_id, std::string sdp, std::string type);
  async::Task<Status> add_ice_candidate(std::string peer_id, std::string candidate, std::optional<std::string> sdp_mid,
                                        std::optional<std::uint16_t> sdp_mline_index,
                                        std::optional<std::string> username_fragment);
  async::Task<Status> request_keyframe();
  async::Task<Status> set_quality_preset(std::string preset);
  async::Task<Result<BroadcastStatsCopy>> collect_summary();
  async::Task<Result<BroadcastStatsCopy>> collect_diagnostics();
  async::Task<Status> shutdown();

 private:
  std::string session_id_;
  std::shared_ptr<LockedSessionState> state_;
  async::Sender<BroadcastSessionRequest> requests_;
};

// The actor task: runs until a shutdown was answered or every sender is gone.
async::Task<> run_broadcast_session_actor(async::Receiver<BroadcastSessionRequest> requests,
                                          std::shared_ptr<LockedSessionState> state);

// Refreshes the transport figures of the statistics; unless forced, at most every 15000 ms.
async::Task<> refresh_transport_summary(BroadcastSessionState& state, bool forced);

// An optional number rounded to a whole number without a decimal point, or "-".
std::string format_optional_number(std::optional<double> value);

}  // namespace tovanta::screenshare::broadcast
