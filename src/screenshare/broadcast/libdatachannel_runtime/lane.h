#pragma once
// One binary lane: its key, the state shared with the data-channel library's callback threads, the session that
// owns the library objects, and the records that leave a lane through the drains.
//
// Threads: LibdatachannelLaneState's handler operations run on the library's callback threads and take only the
// state's own lock; everything else is called by the runtime under the session lock (then the state lock, never
// the other way round).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "datachannel/peerconnection.h"
#include "platform/clock.h"

namespace tovanta::screenshare::broadcast {

inline constexpr std::string_view kSupportedLane = "surveillance-thumbnail";
// A page that stopped polling, or a peer that floods a lane, must not grow memory without bound.
inline constexpr std::size_t kMaxReceivedPayloads = 256;
inline constexpr std::size_t kMaxReceivedPayloadBytes = 32u * 1024u * 1024u;

struct LibdatachannelLaneKey {
  std::string peer_id;
  std::string lane;
  std::uint64_t generation = 0;
  auto operator<=>(const LibdatachannelLaneKey&) const = default;
};

struct LibdatachannelRemoteIceCandidate {
  std::string peer_id;
  std::string lane;
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::string> username_fragment;
  std::uint64_t generation = 0;
  std::optional<std::uint16_t> sdp_m_line_index;
};

struct LocalDescriptionSignal {
  std::string peer_id;
  std::string lane;
  std::string type;
  std::string sdp;
  std::uint64_t generation = 0;
};
// A local description or a local ICE candidate waiting to be carried to the remote peer.
using LibdatachannelLocalSignal = std::variant<LocalDescriptionSignal, LibdatachannelRemoteIceCandidate>;

struct LibdatachannelReceivedPayload {
  std::string peer_id;
  std::string lane;
  std::vector<std::uint8_t> payload;
  std::uint64_t generation = 0;
  std::uint64_t received_at_ms = 0;
};

// Tells the page that a lane has something to drain: payloads, or a changed channel state.
using LaneReadyNotifier = std::function<void(const LibdatachannelLaneKey&)>;

Json local_signal_json(const LibdatachannelLocalSignal& signal);
Json received_payload_json(const LibdatachannelReceivedPayload& payload);

class LibdatachannelLaneState final : public datachannel::RtcPeerEvents,
                                      public datachannel::RtcChannelEvents,
                                      public std::enable_shared_from_this<LibdatachannelLaneState> {
 public:
  LibdatachannelLaneState(const LibdatachannelLaneKey& key, std::shared_ptr<platform::Clock> clock,
                          LaneReadyNotifier ready = {});

  // Every field below is read and written under `mutex`.
  mutable std::mutex mutex;
  std::string peer_id;
  std::string lane;
  std::string state = "creating";
  std::deque<LibdatachannelRemoteIceCandidate> pending_remote_ice;
  std::deque<LibdatachannelRemoteIceCandidate> applied_remote_ice;
  std::deque<LibdatachannelLocalSignal> local_signals;
  std::deque<LibdatachannelReceivedPayload> received_payloads;
  std::size_t received_payload_bytes = 0;
  std::uint64_t dropped_received_payloads = 0;
  std::vector<std::unique_ptr<datachannel::RtcDataChannel>> remote_data_channels;
  std::map<std::string, std::string> remote_descriptions;
  std::set<std::string> buffered_remote_ice_keys;
  std::set<std::string> applied_remote_ice_keys;
  std::map<std::string, LibdatachannelRemoteIceCandidate> in_flight_remote_ice;
  std::map<std::string, std::string> local_descriptions;
  std::set<std::string> local_description_types;
  std::uint64_t generation = 0;
  std::uint64_t remote_ice_failure_count = 0;
  std::optional<std::string> last_remote_ice_failure_reason;
  bool connected = false;
  std::optional<std::string> last_remote_ice_failure_source;
  // Set when the page was told and cleared by the page's drain: a burst between two drains is one notice.
  bool ready_notified = false;

  // Queues a local description signal unless this text is already recorded for the type; descriptions stay ahead
  // of candidates and a newer one of a type takes the place of the queued one. The caller holds `mutex`.
  void record_local_description(const std::string& type, const std::string& sdp);

  // RtcPeerEvents
  void on_local_description(datachannel::RtcSessionDescription description) override;
  void on_local_candidate(std::string candidate, std::string mid) override;
  void on_state_change(datachannel::ConnectionState state) override;
  void on_gathering_state_change(datachannel::GatheringState) override {}
  void on_signaling_state_change(datachannel::SignalingState) override {}
  void on_ice_state_change(datachannel::IceState) override {}
  std::shared_ptr<datachannel::RtcChannelEvents> make_channel_events(const datachannel::RtcChannelInfo&) override;
  void on_data_channel(std::unique_ptr<datachannel::RtcDataChannel> channel) override;
  // RtcChannelEvents (the lane's own channel and every remotely opened one)
  void on_open() override;
  void on_closed() override;
  void on_error(std::string) override;  // the text is not kept
  void on_message(std::vector<std::uint8_t> bytes) override;

 private:
  // Sets the channel state and tells the page unless it has been told since its last drain.
  void change_state(const char* new_state);
  // Under `mutex`: the lane to tell about, when this change must be told (then told without the lock).
  std::optional<LibdatachannelLaneKey> take_ready_notice();

  std::shared_ptr<platform::Clock> clock_;
  LaneReadyNotifier ready_;
};

// The library objects of one lane; shared by the runtime's map and whoever works on the lane. Destroying it takes
// the remote channels out of the state and destroys them, then the peer connection, then the lane's own channel.
struct LibdatachannelLaneSession {
  std::mutex mutex;  // taken before the state's lock
  std::unique_ptr<datachannel::RtcPeerConnection> peer_connection;
  std::shared_ptr<LibdatachannelLaneState> state;
  std::unique_ptr<datachannel::RtcDataChannel> data_channel;

  ~LibdatachannelLaneSession();
};

struct LibdatachannelLaneSnapshot {
  std::uint64_t generation = 0;
  std::string lane;
  std::optional<std::string> last_remote_ice_failure_reason;
  std::optional<std::string> last_remote_ice_failure_source;
  std::string peer_id;
  std::uint64_t pending_ice_count = 0;
  std::uint64_t pending_payload_count = 0;
  std::uint64_t pending_remote_ice_count = 0;
  std::uint64_t remote_ice_failure_count = 0;
  bool selected_candidate_pair_present = false;
  std::optional<std::string> selected_local_candidate_type;
  std::optional<std::string> selected_local_protocol;
  std::optional<std::string> selected_remote_candidate_type;
  std::optional<std::string> selected_remote_protocol;
  std::string state;
};

// Keys in ascending order, as every lane reply writes them.
Json lane_snapshot_json(const LibdatachannelLaneSnapshot& snapshot);

// Asks the library for the selected pair without holding the state's lock.
LibdatachannelLaneSnapshot build_lane_snapshot(datachannel::RtcPeerConnection& peer_connection,
                                               LibdatachannelLaneState& state);

}  // namespace tovanta::screenshare::broadcast
