#pragma once
// The WebRTC engine: peer connections with offer/answer and ICE, statistics, data channels, and one shared H.264
// sample source per broadcast whose samples reach each bound peer through a branch of its own.
//
// Threads: every handler and completion may run on an engine thread. A handler must return quickly and must not
// wait for another engine operation; hand the work to a task instead (see webrtc_async.h). Completions are called
// exactly once. Handlers are set before the operation that can trigger them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::platform::webrtc {

template <class T>
using Completion = std::function<void(Result<T>)>;

// What a connection has lost on its own side (PeerConnection::drop_counters).
struct DropCounters {
  std::uint64_t send_queue_drops = 0;
  std::uint64_t bus_errors = 0;
};

enum class PeerConnectionState { unspecified, new_, connecting, connected, disconnected, failed, closed };
enum class IceConnectionState { unspecified, new_, checking, connected, completed, disconnected, failed, closed };
enum class SignalingState {
  unspecified,
  stable,
  have_local_offer,
  have_remote_offer,
  have_local_pranswer,
  have_remote_pranswer,
  closed
};
enum class DataChannelState { unspecified, connecting, open, closing, closed };

// Variant names ("Connected", "HaveLocalOffer", ...).
std::string_view state_name(PeerConnectionState state);
std::string_view state_name(IceConnectionState state);
std::string_view state_name(SignalingState state);
// "connecting", "open", "closing", "closed" or "Unspecified".
std::string_view state_name(DataChannelState state);

struct RtcpFeedback {
  std::string type;       // "ccm", "nack", "transport-cc", ...
  std::string parameter;  // "fir", "pli" or empty
  bool operator==(const RtcpFeedback&) const = default;
};

struct VideoCodec {
  std::uint8_t payload_type = 96;
  std::string mime_type;  // "video/H264"
  std::uint32_t clock_rate = 90000;
  std::uint16_t channels = 0;
  std::string fmtp_line;
  std::vector<RtcpFeedback> feedback;
  bool operator==(const VideoCodec&) const = default;
};

// How long a receiver may hold a frame before it shows it, asked for on every packet of the sent video.
struct PlayoutDelay {
  std::uint32_t min_ms = 0;
  std::uint32_t max_ms = 0;
  bool operator==(const PlayoutDelay&) const = default;
};

enum class NetworkType { udp4, udp6 };
enum class SrtpProfile { aead_aes_128_gcm, aes128_cm_hmac_sha1_80 };

struct NetworkInterface {
  std::string name;
  std::vector<std::string> addresses;  // textual IPv4 or IPv6 addresses
};

// Everything decided once per API object; every peer connection made from it shares these settings.
struct ApiSettings {
  std::vector<VideoCodec> video_codecs;    // offered in this order; empty for a connection without media
  bool default_interceptors = true;        // RTCP reports, NACK generator and responder, transport-wide CC
  std::vector<NetworkType> network_types;  // empty: the engine's default
  // The local interfaces to gather on; nullopt lets the engine enumerate them itself.
  std::optional<std::vector<NetworkInterface>> interfaces;
  // Called while gathering, with a textual address or an interface name; empty: accept all.
  std::function<bool(std::string_view address)> ip_filter;
  std::function<bool(std::string_view interface_name)> interface_filter;
  bool include_loopback = false;
  std::vector<SrtpProfile> srtp_profiles;  // in the order offered; empty: the engine's default
  // Offered with the sent video and written on its packets; absent: the receivers choose their own delay.
  std::optional<PlayoutDelay> playout_delay;
};

// What the engine cannot give. A false entry means the matching interface value is always absent or ignored.
struct EngineCapabilities {
  bool candidate_pair_state = true;     // state, nominated, bytes and round-trip time of candidate pairs
  bool selected_candidate_pair = true;  // PeerConnection::selected_candidate_pair
  bool transport_bytes = true;          // bytes of transport statistics entries
  bool multiple_stun_servers = true;    // more than one STUN URL per connection
  bool sctp_tuning = true;              // SCTP settings of data channels
  bool candidate_add_error = true;      // add_remote_candidate reports the stack's refusal of a candidate
  bool aes_gcm_srtp = true;             // SrtpProfile::aead_aes_128_gcm
  bool session_certificate = true;      // PeerConnectionConfig::certificates is used (else each connection has its own)
};

// A self-signed DTLS certificate with its key, both PEM, and the SHA-256 fingerprint ("AB:CD:...").
struct Certificate {
  std::string certificate_pem;
  std::string private_key_pem;
  std::string fingerprint_sha256;
};

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

struct PeerConnectionConfig {
  std::vector<IceServer> ice_servers;
  std::vector<std::shared_ptr<const Certificate>> certificates;  // empty: a fresh one from the engine
};

enum class SdpType { offer, answer };

struct SessionDescription {
  SdpType type = SdpType::offer;
  std::string sdp;
};

struct IceCandidateInit {
  std::string candidate;  // "candidate:..." as in an SDP attribute value
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
};

// Statistics entries the broadcast reads. Absent values were not reported by the engine.
struct OutboundRtpStats {
  std::string id;
  std::string kind;  // "video", "audio"
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t nack_count = 0;
  std::optional<std::uint64_t> pli_count;
  std::optional<std::uint64_t> fir_count;
};

struct RemoteInboundRtpStats {
  std::string id;
  std::string kind;
  std::int64_t packets_lost = 0;  // cumulative, as the receiver reported it
  std::optional<double> fraction_lost;
  std::optional<double> round_trip_time_ms;
};

struct TransportStats {
  std::string id;
  std::optional<std::uint64_t> bytes_sent;
  std::optional<std::uint64_t> bytes_received;
};

struct CandidateStats {
  std::string id;
  bool local = true;
  std::string candidate_type;  // "host", "srflx", "prflx", "relay"
  std::optional<std::string> address;
  std::optional<std::uint16_t> port;
  std::optional<std::string> protocol;  // "udp", "tcp"
};

struct CandidatePairStats {
  std::string id;
  std::string local_candidate_id;
  std::string remote_candidate_id;
  std::optional<std::string> state;  // "succeeded", ...
  std::optional<bool> nominated;
  std::optional<double> current_round_trip_time_s;  // seconds, as in the standard statistics
  std::optional<double> available_outgoing_bitrate;
  std::optional<std::uint64_t> bytes_sent;
  std::optional<std::uint64_t> bytes_received;
  std::optional<std::uint64_t> packets_sent;
  std::optional<std::uint64_t> packets_received;
  std::optional<double> available_incoming_bitrate;
  std::optional<std::uint64_t> requests_sent;
  std::optional<std::uint64_t> responses_received;
  std::optional<std::uint64_t> requests_received;
  std::optional<std::uint64_t> responses_sent;
  std::optional<std::uint64_t> consent_requests_sent;
  std::optional<std::int64_t> last_packet_sent_unix_ms;
  std::optional<std::int64_t> last_packet_received_unix_ms;
};

struct StatsReport {
  std::vector<OutboundRtpStats> outbound_rtp;
  std::vector<RemoteInboundRtpStats> remote_inbound_rtp;
  std::vector<TransportStats> transports;
  std::vector<CandidateStats> candidates;
  std::vector<CandidatePairStats> candidate_pairs;
};

struct CandidatePairIds {
  std::string local_candidate_id;
  std::string remote_candidate_id;
};

enum class RtcpFeedbackKind { pli, fir, nack };

// One access unit of H.264 in Annex B form. `duration_us` is the step of the RTP timestamp to the next sample.
struct VideoSample {
  std::vector<std::uint8_t> data;
  std::uint64_t duration_us = 33'000;
};

// The sending side of one peer's video, bound to a VideoSource.
class VideoSender {
 public:
  virtual ~VideoSender() = default;
  // The next batch of RTCP feedback from the peer (PLI, FIR, one entry per generic NACK packet). Fails once the
  // sender is stopped or its connection is closed. Feedback is counted here only; it never reaches an encoder.
  virtual void read_rtcp(Completion<std::vector<RtcpFeedbackKind>> done) = 0;
  // Stops sending; pending and later reads fail. Idempotent.
  virtual void stop() = 0;
};

struct VideoTrackInfo {
  VideoCodec codec;  // the track's codec capability
  std::string track_id;
  std::string stream_id;
};

// One encoded video stream shared by many peers.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual const VideoTrackInfo& info() const = 0;
  // Writes one sample to each target sender. Fails without writing when a target's secure transport is not open
  // yet; that failure's text contains "DataChannel is not opened".
  virtual Status write_sample(const VideoSample& sample, std::span<const std::shared_ptr<VideoSender>> targets) = 0;
};

struct DataChannelOptions {
  bool ordered = true;
  std::optional<std::uint16_t> max_retransmits;
  std::optional<std::uint16_t> max_packet_life_time_ms;
  std::string protocol;
  std::optional<std::uint16_t> negotiated_id;  // nullopt: negotiated in band
};

// What a data channel was opened with, as the engine reports it (for a channel the remote peer opened, what that
// peer asked for).
struct DataChannelParameters {
  std::string protocol;
  bool ordered = true;
  std::optional<std::uint16_t> max_retransmits;
  std::optional<std::uint16_t> max_packet_life_time_ms;
  std::optional<std::uint16_t> stream_id;  // nullopt until the transport has assigned one
};

// One candidate of the selected ICE pair.
struct SelectedCandidate {
  std::string address;
  std::uint16_t port = 0;
  std::string protocol;  // "udp", "tcp"
  std::string type;      // "host", "srflx", "prflx", "relay"
  std::uint32_t priority = 0;
};

struct SelectedCandidates {
  SelectedCandidate local;
  SelectedCandidate remote;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual DataChannelState ready_state() const = 0;
  // Bytes queued and not yet sent; 0 while the channel has no transport.
  virtual std::uint64_t buffered_amount() const = 0;
  // Sends one binary message. Refused (never queued) unless the channel is open.
  virtual Status send(std::span<const std::uint8_t> bytes) = 0;
  virtual void on_open(std::function<void()> handler) = 0;
  virtual void on_closed(std::function<void()> handler) = 0;
  virtual void on_message(std::function<void(std::vector<std::uint8_t>)> handler) = 0;
  virtual void close() = 0;

  virtual DataChannelParameters parameters() const = 0;
  // Every message with its kind (true: text); once set, on_message is no longer called.
  virtual void on_typed_message(std::function<void(std::vector<std::uint8_t>, bool text)> handler) = 0;
  // The transport's error text.
  virtual void on_error(std::function<void(std::string)> handler) = 0;
  // Sends one text message; refused like send() unless the channel is open.
  virtual Status send_text(std::string_view text) = 0;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  virtual void on_connection_state(std::function<void(PeerConnectionState)> handler) = 0;
  virtual void on_ice_connection_state(std::function<void(IceConnectionState)> handler) = 0;
  virtual void on_signaling_state(std::function<void(SignalingState)> handler) = 0;
  // Each local candidate; nullopt once when gathering has finished.
  virtual void on_local_candidate(std::function<void(std::optional<IceCandidateInit>)> handler) = 0;
  // Data channels opened by the remote peer.
  virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;

  // Binds this connection to a shared video source; the offer then carries the source's codecs.
  virtual Result<std::shared_ptr<VideoSender>> add_video(const std::shared_ptr<VideoSource>& source) = 0;
  virtual Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                                   const DataChannelOptions& options) = 0;

  virtual void create_offer(Completion<SessionDescription> done) = 0;
  virtual void create_answer(Completion<SessionDescription> done) = 0;
  virtual void set_local_description(SessionDescription description, Completion<void> done) = 0;
  virtual void set_remote_description(SessionDescription description, Completion<void> done) = 0;
  // The current local description including the candidates gathered so far.
  virtual std::optional<SessionDescription> local_description() const = 0;
  // Without EngineCapabilities::candidate_add_error only malformed input fails.
  virtual void add_remote_candidate(IceCandidateInit candidate, Completion<void> done) = 0;
  // Calls `handler` once when ICE gathering has finished (at once when it already has). Register before
  // set_local_description so that a gathering that completes at once is not missed.
  virtual void when_gathering_complete(std::function<void()> handler) = 0;

  virtual PeerConnectionState connection_state() const = 0;
  virtual IceConnectionState ice_connection_state() const = 0;
  virtual SignalingState signaling_state() const = 0;

  virtual void get_stats(Completion<StatsReport> done) = 0;
  virtual std::optional<CandidatePairIds> selected_candidate_pair() const = 0;
  // The candidates of the pair the ICE agent selected; nullopt before one is selected or when the engine cannot
  // tell.
  virtual std::optional<SelectedCandidates> selected_candidates() const = 0;
  // What the connection has lost on its own side so far: samples its leaky send queues dropped and error
  // messages of its pipeline.
  virtual DropCounters drop_counters() const = 0;

  // Closes the connection, its senders and channels; handlers are not called afterwards. Idempotent. Blocks until
  // the connection's streaming threads have stopped: never call it on an engine thread (from a handler or a
  // completion) nor on a runtime worker; the blocking pool is its place.
  virtual void close() = 0;
};

// An API object: the shared settings of a group of peer connections.
class Api {
 public:
  virtual ~Api() = default;
  virtual Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConnectionConfig& config) = 0;
  virtual Result<std::shared_ptr<VideoSource>> create_video_source(VideoTrackInfo info) = 0;
  // The SRTP protection profiles in effect, in offer order (those of ApiSettings the engine supports).
  virtual std::vector<SrtpProfile> srtp_profiles() const = 0;
};

// Severity of the engine's own log lines, most severe first.
enum class EngineLogLevel { error = 1, warning, info, debug, verbose };

class Engine {
 public:
  virtual ~Engine() = default;
  // Hands the engine's transport log lines (WebRTC, ICE, DTLS and SCTP) up to `max_level` to `handler`, on engine
  // threads; nullopt (or no handler) stops them. The handler must return quickly.
  // An engine without such lines ignores the handler.
  virtual void set_log_handler(std::optional<EngineLogLevel> /*max_level*/,
                               std::function<void(EngineLogLevel, std::string)> /*handler*/) {}
  virtual EngineCapabilities capabilities() const = 0;
  virtual Result<std::shared_ptr<Api>> create_api(ApiSettings settings) = 0;
  // A fresh ECDSA P-256 key pair and a self-signed certificate (SHA-256 signature) made from it.
  virtual Result<Certificate> generate_certificate() = 0;
  // Sizes of the RTP payloads the engine's H.264 payloader makes of one access unit at a maximum payload size.
  virtual Result<std::vector<std::size_t>> h264_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                              std::size_t max_payload_size) const = 0;
};

// ---- inline definitions

inline std::string_view state_name(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::new_:
      return "New";
    case PeerConnectionState::connecting:
      return "Connecting";
    case PeerConnectionState::connected:
      return "Connected";
    case PeerConnectionState::disconnected:
      return "Disconnected";
    case PeerConnectionState::failed:
      return "Failed";
    case PeerConnectionState::closed:
      return "Closed";
    default:
      return "Unspecified";
  }
}

inline std::string_view state_name(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::new_:
      return "New";
    case IceConnectionState::checking:
      return "Checking";
    case IceConnectionState::connected:
      return "Connected";
    case IceConnectionState::completed:
      return "Completed";
    case IceConnectionState::disconnected:
      return "Disconnected";
    case IceConnectionState::failed:
      return "Failed";
    case IceConnectionState::closed:
      return "Closed";
    default:
      return "Unspecified";
  }
}

inline std::string_view state_name(SignalingState state) {
  switch (state) {
    case SignalingState::stable:
      return "Stable";
    case SignalingState::have_local_offer:
      return "HaveLocalOffer";
    case SignalingState::have_remote_offer:
      return "HaveRemoteOffer";
    case SignalingState::have_local_pranswer:
      return "HaveLocalPranswer";
    case SignalingState::have_remote_pranswer:
      return "HaveRemotePranswer";
    case SignalingState::closed:
      return "Closed";
    default:
      return "Unspecified";
  }
}

inline std::string_view state_name(DataChannelState state) {
  switch (state) {
    case DataChannelState::connecting:
      return "connecting";
    case DataChannelState::open:
      return "open";
    case DataChannelState::closing:
      return "closing";
    case DataChannelState::closed:
      return "closed";
    default:
      return "Unspecified";
  }
}

}  // namespace tovanta::platform::webrtc
