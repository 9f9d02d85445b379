/*
 * Collects what the callbacks of one lane's peer connection and data channels deliver, and renders
 * it as JSON and snapshots. Callbacks arrive in the lane state, which queues local signals and
 * received payloads under its mutex and sends a single ready notice after releasing it. The
 * snapshot joins that state with the connection's selected candidate pair, and the session's
 * destructor fixes the order in which channels, connection and state go away.
 */
#include "screenshare/broadcast/libdatachannel_runtime/lane.h"

#include <algorithm>

#include "core/log.h"
#include "datachannel/lib.h"
#include "screenshare/broadcast/libdatachannel_runtime/lane_text.h"

namespace tovanta::screenshare::broadcast {
namespace {

using datachannel::kRuntimeTarget;

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

bool is_description(const LibdatachannelLocalSignal& signal) {
  return std::holds_alternative<LocalDescriptionSignal>(signal);
}

}  // namespace

Json local_signal_json(const LibdatachannelLocalSignal& signal) {
  if (const auto* description = std::get_if<LocalDescriptionSignal>(&signal)) {
    return Json{{"signalType", "description"},           {"peerId", description->peer_id}, {"lane", description->lane},
                {"generation", description->generation}, {"type", description->type},      {"sdp", description->sdp}};
  }
  // Whatever is not a description is taken for a candidate; std::get throws if the variant holds
  // anything else.
  const auto& candidate = std::get<LibdatachannelRemoteIceCandidate>(signal);
  // Missing optional values are written as null, so the keys are there in any case. The index is
  // tested for presence, so a real index of 0 stays 0.
  return Json{{"signalType", "ice-candidate"},
              {"peerId", candidate.peer_id},
              {"lane", candidate.lane},
              {"generation", candidate.generation},
              {"candidate", candidate.candidate},
              {"sdpMid", optional_json(candidate.sdp_mid)},
              {"sdpMLineIndex", candidate.sdp_m_line_index ? Json(*candidate.sdp_m_line_index) : Json(nullptr)},
              {"usernameFragment", optional_json(candidate.username_fragment)}};
}

Json received_payload_json(const LibdatachannelReceivedPayload& payload) {
  return Json{{"peerId", payload.peer_id},
              {"lane", payload.lane},
              {"generation", payload.generation},
              {"payload", Json::binary(payload.payload)},
              {"receivedAtMs", payload.received_at_ms}};
}

// The three parts of the key are stamped on the signals, payloads and notice of this state, which
// lets a receiver tell one generation of a lane from the next.
LibdatachannelLaneState::LibdatachannelLaneState(const LibdatachannelLaneKey& key,
                                                 std::shared_ptr<platform::Clock> clock, LaneReadyNotifier ready)
    : peer_id(key.peer_id),
      lane(key.lane),
      generation(key.generation),
      clock_(std::move(clock)),
      ready_(std::move(ready)) {}

// Call with the mutex held. The flag is set before the caller unlocks, so two callbacks racing
// each other still produce one notice. Without a notifier the flag stays unset.
std::optional<LibdatachannelLaneKey> LibdatachannelLaneState::take_ready_notice() {
  if (!ready_ || ready_notified) return std::nullopt;
  ready_notified = true;
  return LibdatachannelLaneKey{peer_id, lane, generation};
}

// The first change of any kind gives the notice, so a lane that fails or closes before opening
// also wakes the listener.
void LibdatachannelLaneState::change_state(const char* new_state) {
  std::optional<LibdatachannelLaneKey> notice;
  {
    std::lock_guard lock(mutex);
    state = new_state;
    notice = take_ready_notice();
  }
  // Called without the mutex: a notifier that reads this lane would otherwise wait for a lock its
  // own thread holds.
  if (notice) ready_(*notice);
}

// Call with the mutex held. Keeps at most one queued description per type, ahead of the
// candidates. From [offer, c1, c2], a changed offer replaces the first entry in place, while an
// answer gives [offer, answer, c1, c2].
void LibdatachannelLaneState::record_local_description(const std::string& type, const std::string& sdp) {
  // Compares with the last recorded text, not with the queue, so a repeat is ignored even when its
  // signal is no longer queued.
  if (auto found = local_descriptions.find(type); found != local_descriptions.end() && found->second == sdp) return;
  local_descriptions[type] = sdp;
  LibdatachannelLocalSignal signal = LocalDescriptionSignal{peer_id, lane, type, sdp, generation};
  const auto same_type = [&](const LibdatachannelLocalSignal& queued) {
    const auto* description = std::get_if<LocalDescriptionSignal>(&queued);
    return description != nullptr && description->type == type;
  };
  if (auto first = std::find_if(local_signals.begin(), local_signals.end(), same_type); first != local_signals.end()) {
    *first = std::move(signal);
    const auto keep = first - local_signals.begin();
    // Starts one past the replaced entry, which would otherwise match its own type and be removed.
    auto tail = std::remove_if(local_signals.begin() + keep + 1, local_signals.end(), same_type);
    local_signals.erase(tail, local_signals.end());
    return;
  }
  // ICE candidates can be applied only once the description is set, so the description goes in
  // front of them. With no candidate queued, the search returns the end and this is a plain
  // append.
  auto first_candidate =
      std::find_if(local_signals.begin(), local_signals.end(), [](const auto& s) { return !is_description(s); });
  local_signals.insert(first_candidate, std::move(signal));
}

void LibdatachannelLaneState::on_local_description(datachannel::RtcSessionDescription description) {
  std::lock_guard lock(mutex);
  record_local_description(std::string(datachannel::sdp_type_text(description.sdp_type)), description.sdp_text());
}

void LibdatachannelLaneState::on_local_candidate(std::string candidate, std::string mid) {
  std::lock_guard lock(mutex);
  // Read before the candidate text is moved into the queue below.
  const auto type = candidate_type_label(candidate);
  local_signals.emplace_back(
      LibdatachannelRemoteIceCandidate{peer_id, lane, std::move(candidate), std::move(mid), {}, generation, {}});
  log::info(kRuntimeTarget,
            "[NativeBroadcast] LIBDATACHANNEL_LOCAL_CANDIDATE_QUEUED lane={} generation={} candidateType={} "
            "queuedLocalSignals={}",
            lane, generation, type, local_signals.size());
}

void LibdatachannelLaneState::on_state_change(datachannel::ConnectionState new_state) {
  std::lock_guard lock(mutex);
  // Follows the peer connection, whereas `state` follows the channel callbacks; the two can
  // differ. Any other connection state clears it, and no ready notice is sent from here.
  connected = new_state == datachannel::ConnectionState::Connected;
}

std::shared_ptr<datachannel::RtcChannelEvents> LibdatachannelLaneState::make_channel_events(
    const datachannel::RtcChannelInfo&) {
  // The lane state itself receives the channel's events. It must already be owned by a shared_ptr,
  // or shared_from_this throws.
  return shared_from_this();
}

void LibdatachannelLaneState::on_data_channel(std::unique_ptr<datachannel::RtcDataChannel> channel) {
  std::lock_guard lock(mutex);
  remote_data_channels.push_back(std::move(channel));
}

void LibdatachannelLaneState::on_open() { change_state("open"); }

void LibdatachannelLaneState::on_closed() { change_state("closed"); }

// The error text is not kept; readers see only "failed".
void LibdatachannelLaneState::on_error(std::string) { change_state("failed"); }

void LibdatachannelLaneState::on_message(std::vector<std::uint8_t> bytes) {
  std::unique_lock lock(mutex);
  const auto now = clock_->unix_time_ms();
  // Must equal the summed sizes of the queued payloads, so code that takes payloads out has to
  // subtract them too. Added here before the bytes are moved away.
  received_payload_bytes += bytes.size();
  received_payloads.push_back({peer_id, lane, std::move(bytes), generation, now > 0 ? std::uint64_t(now) : 0});
  // Bounded: the oldest payloads give way; the newest is always kept.
  while (received_payloads.size() > 1 &&
         (received_payloads.size() > kMaxReceivedPayloads || received_payload_bytes > kMaxReceivedPayloadBytes)) {
    // Subtracted before the pop, while the front element still exists.
    received_payload_bytes -= received_payloads.front().payload.size();
    received_payloads.pop_front();
    ++dropped_received_payloads;
    // Logs drops 1, 101, 201 and so on, so a steady overflow does not flood the log.
    if (dropped_received_payloads % 100 == 1) {
      log::warn(kRuntimeTarget,
                "[NativeBroadcast] LIBDATACHANNEL_RECEIVED_PAYLOADS_DROPPED lane={} generation={} dropped={}", lane,
                generation, dropped_received_payloads);
    }
  }
  // A message counts as readiness too, in case no state change has given the notice yet.
  const auto notice = take_ready_notice();
  lock.unlock();
  if (notice) ready_(*notice);
}

LibdatachannelLaneSession::~LibdatachannelLaneSession() {
  std::vector<std::unique_ptr<datachannel::RtcDataChannel>> remote;
  if (state) {
    // The channels are only moved out under the lock and destroyed after it. on_closed takes the
    // same mutex, so a channel reporting its close during destruction would block if it were still
    // held.
    std::lock_guard lock(state->mutex);
    remote.swap(state->remote_data_channels);
  }
  remote.clear();
  // The state is released last because the channels and the connection report into it while they
  // shut down.
  peer_connection.reset();
  data_channel.reset();
  state.reset();
}

Json lane_snapshot_json(const LibdatachannelLaneSnapshot& s) {
  return Json{{"engine", "libdatachannel"},
              {"generation", s.generation},
              {"lane", s.lane},
              {"lastRemoteIceFailureReason", optional_json(s.last_remote_ice_failure_reason)},
              {"lastRemoteIceFailureSource", optional_json(s.last_remote_ice_failure_source)},
              {"owner", "libdatachannel"},
              {"peerId", s.peer_id},
              {"pendingIceCount", s.pending_ice_count},
              {"pendingPayloadCount", s.pending_payload_count},
              {"pendingRemoteIceCount", s.pending_remote_ice_count},
              {"remoteIceFailureCount", s.remote_ice_failure_count},
              {"selectedCandidatePairNominated", false},
              {"selectedCandidatePairPresent", s.selected_candidate_pair_present},
              {"selectedLocalCandidateType", optional_json(s.selected_local_candidate_type)},
              {"selectedLocalProtocol", optional_json(s.selected_local_protocol)},
              {"selectedRemoteCandidateType", optional_json(s.selected_remote_candidate_type)},
              {"selectedRemoteProtocol", optional_json(s.selected_remote_protocol)},
              {"state", s.state}};
}

// Takes the mutex twice and leaves it free while asking the connection for its pair, so callbacks
// that need it are not held up. The pair and the other figures can therefore come from slightly
// different moments.
LibdatachannelLaneSnapshot build_lane_snapshot(datachannel::RtcPeerConnection& peer_connection,
                                               LibdatachannelLaneState& state) {
  LibdatachannelLaneSnapshot snapshot;
  bool connected = false;
  {
    std::lock_guard lock(state.mutex);
    connected = state.connected;
  }
  // When not connected, the pair fields keep their defaults.
  if (connected) {
    if (auto pair = peer_connection.selected_candidate_pair()) {
      const auto local = candidate_type_and_protocol(pair->first);
      const auto remote = candidate_type_and_protocol(pair->second);
      snapshot.selected_local_candidate_type = local.type;
      snapshot.selected_local_protocol = local.protocol;
      snapshot.selected_remote_candidate_type = remote.type;
      snapshot.selected_remote_protocol = remote.protocol;
      const auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
      };
      // Both sides need text: one real candidate and one of only spaces count as no pair, although
      // the types and protocols above are filled in regardless.
      snapshot.selected_candidate_pair_present = !blank(pair->first) && !blank(pair->second);
    }
  }
  // One lock for the rest, so the counts and the state text belong to the same moment.
  std::lock_guard lock(state.mutex);
  snapshot.generation = state.generation;
  snapshot.lane = state.lane;
  snapshot.last_remote_ice_failure_reason = state.last_remote_ice_failure_reason;
  snapshot.last_remote_ice_failure_source = state.last_remote_ice_failure_source;
  snapshot.peer_id = state.peer_id;
  // The queue mixes descriptions and candidates, and only candidates count: [offer, c1, c2] gives
  // 2.
  snapshot.pending_ice_count = static_cast<std::uint64_t>(std::count_if(
      state.local_signals.begin(), state.local_signals.end(), [](const auto& s) { return !is_description(s); }));
  snapshot.pending_payload_count = state.received_payloads.size();
  snapshot.pending_remote_ice_count = state.pending_remote_ice.size();
  snapshot.remote_ice_failure_count = state.remote_ice_failure_count;
  snapshot.state = state.state;
  return snapshot;
}

}  // namespace tovanta::screenshare::broadcast
