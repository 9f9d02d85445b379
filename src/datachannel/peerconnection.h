#pragma once
// One peer connection of the library, owned by its single owner; destroying it deletes the library connection.
//
// Threads: the operations may be called from any thread, never while holding this connection's lock. The
// RtcPeerEvents operations are called on the library's callback thread with this connection's re-entrant lock held,
// so the handler calls of one connection never overlap; a handler may call back into this connection.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "datachannel/config.h"
#include "datachannel/datachannel.h"
#include "datachannel/lib.h"
#include "datachannel/sdp.h"

namespace tovanta::datachannel {

enum class SdpType { Answer, Offer, Pranswer, Rollback };
// Exactly "answer", "offer", "pranswer" or "rollback"; anything else is InvalidArg.
DcResult<SdpType> parse_sdp_type(std::string_view text);
std::string_view sdp_type_text(SdpType type);

struct RtcSessionDescription {
  SdpType sdp_type = SdpType::Offer;
  SdpSession sdp;
  std::string sdp_text() const { return write_sdp(sdp); }
};

enum class ConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class GatheringState { New, InProgress, Complete };
enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer };

class RtcPeerConnection;

class RtcPeerEvents {
 public:
  virtual ~RtcPeerEvents() = default;
  virtual void on_local_description(RtcSessionDescription description) = 0;
  virtual void on_local_candidate(std::string candidate, std::string mid) = 0;
  virtual void on_state_change(ConnectionState state) = 0;
  virtual void on_gathering_state_change(GatheringState state) = 0;
  virtual void on_signaling_state_change(SignalingState state) = 0;
  virtual void on_ice_state_change(IceState state) = 0;
  // The handler of a channel the remote peer opened.
  virtual std::shared_ptr<RtcChannelEvents> make_channel_events(const RtcChannelInfo& info) = 0;
  virtual void on_data_channel(std::unique_ptr<RtcDataChannel> channel) = 0;
};

class RtcPeerConnection {
 public:
  static DcResult<std::unique_ptr<RtcPeerConnection>> create(RtcApi& api, const RtcPeerConfig& config,
                                                             std::shared_ptr<RtcPeerEvents> events);
  ~RtcPeerConnection();
  RtcPeerConnection(const RtcPeerConnection&) = delete;
  RtcPeerConnection& operator=(const RtcPeerConnection&) = delete;

  PeerConnectionId id() const { return id_; }

  DcResult<void> set_local_description(SdpType type);
  DcResult<void> set_remote_description(const RtcSessionDescription& description);
  DcResult<void> add_remote_candidate(std::string_view candidate, std::string_view mid);
  std::optional<std::string> local_description();
  std::optional<std::string> local_description_type();
  // Both texts read, the SDP parsed and the type an SdpType.
  std::optional<RtcSessionDescription> local_session_description();
  // (local candidate, remote candidate) once a pair has been selected.
  std::optional<std::pair<std::string, std::string>> selected_candidate_pair();
  DcResult<std::unique_ptr<RtcDataChannel>> create_data_channel(std::string_view label, const RtcChannelInit& init,
                                                                std::shared_ptr<RtcChannelEvents> events);

 private:
  RtcPeerConnection(RtcApi& api, PeerConnectionId id, std::shared_ptr<RtcPeerEvents> events)
      : api_(api), id_(id), events_(std::move(events)) {}
  friend struct PeerCallbacks;
  // A channel the remote peer opened: read what it is, ask the handler for its events, hand it over.
  void adopt(DataChannelId id);
  std::optional<std::string> sized_read(int (RtcApi::*getter)(int, char*, int), std::string_view name);

  RtcApi& api_;
  PeerConnectionId id_;
  std::recursive_mutex mutex_;
  std::shared_ptr<RtcPeerEvents> events_;
};

}  // namespace tovanta::datachannel
