#pragma once
// Internal types of the webrtcbin engine. Every GStreamer callback reaches its object through a weak reference and
// only copies state or hands results on; no callback waits for a webrtcbin operation.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/webrtc/gst_handle.h"
#include "platform/webrtc.h"

namespace tovanta::platform::webrtc::gst {

inline constexpr const char* kLogTarget = "Tovanta::platform::webrtc";

std::string error_text(const GError* error, std::string_view fallback);

// A captureless lambda as a signal callback (G_CALLBACK is a macro and splits lambdas at their commas).
template <class F>
GCallback as_callback(F* function) {
  return reinterpret_cast<GCallback>(function);
}

// Connects `callback` to `signal` of `instance` with a weak reference to `owner` as its data. The connection is
// recorded in `connections` so that it can be cut before the owner goes away.
struct SignalConnection {
  GObjectPtr<GObject> instance;
  gulong id = 0;
};
template <class Owner>
void connect_weak(std::vector<SignalConnection>& connections, gpointer instance, const char* signal, GCallback callback,
                  const std::shared_ptr<Owner>& owner) {
  auto* data = new std::weak_ptr<Owner>(owner);
  const gulong id = g_signal_connect_data(
      instance, signal, callback, data, [](gpointer d, GClosure*) { delete static_cast<std::weak_ptr<Owner>*>(d); },
      GConnectFlags(0));
  connections.push_back({GObjectPtr<GObject>(G_OBJECT(g_object_ref(instance))), id});
}
void disconnect_all(std::vector<SignalConnection>& connections);

template <class Owner>
std::shared_ptr<Owner> lock_owner(gpointer data) {
  return static_cast<std::weak_ptr<Owner>*>(data)->lock();
}

struct PeerState;

// ---- logging

// The process-wide bridge of GStreamer's transport log categories (gst_log_bridge.cpp).
void set_log_handler(std::optional<EngineLogLevel> max_level, std::function<void(EngineLogLevel, std::string)> handler);

// ---- data channels

struct ChannelState {
  std::mutex mutex;
  GObjectPtr<GstWebRTCDataChannel> channel;
  std::vector<SignalConnection> connections;
  bool opened = false;
  bool closed = false;
  std::function<void()> on_open;
  std::function<void()> on_closed;
  std::function<void(std::vector<std::uint8_t>)> on_message;
  std::function<void(std::vector<std::uint8_t>, bool)> on_typed_message;
  std::function<void(std::string)> on_error;
};

class GstDataChannel final : public DataChannel {
 public:
  static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel);  // takes a reference
  ~GstDataChannel() override;
  std::string label() const override;
  DataChannelState ready_state() const override;
  std::uint64_t buffered_amount() const override;
  Status send(std::span<const std::uint8_t> bytes) override;
  void on_open(std::function<void()> handler) override;
  void on_closed(std::function<void()> handler) override;
  void on_message(std::function<void(std::vector<std::uint8_t>)> handler) override;
  void close() override;
  DataChannelParameters parameters() const override;
  void on_typed_message(std::function<void(std::vector<std::uint8_t>, bool text)> handler) override;
  void on_error(std::function<void(std::string)> handler) override;
  Status send_text(std::string_view text) override;
  // Drops handlers and signal connections (the peer connection is going away).
  void detach();

 private:
  std::shared_ptr<ChannelState> state_ = std::make_shared<ChannelState>();
};

// ---- video

struct SenderState {
  std::mutex mutex;
  std::weak_ptr<PeerState> peer;
  const void* source = nullptr;  // the VideoSource this sender is bound to
  std::string stream_id;         // the source's, named in the offer's "a=msid:" line
  std::string track_id;
  GstPtr<GstElement> appsrc;
  GstPtr<GstElement> payloader;
  GstClockTime next_pts = 0;
  bool stopped = false;
  std::vector<std::vector<RtcpFeedbackKind>> queued;
  Completion<std::vector<RtcpFeedbackKind>> pending;
};

class GstVideoSender final : public VideoSender {
 public:
  explicit GstVideoSender(std::shared_ptr<SenderState> state) : state_(std::move(state)) {}
  void read_rtcp(Completion<std::vector<RtcpFeedbackKind>> done) override;
  void stop() override;
  const std::shared_ptr<SenderState>& state() const { return state_; }

 private:
  std::shared_ptr<SenderState> state_;
};

void deliver_feedback(SenderState& sender, std::vector<RtcpFeedbackKind> batch);
void stop_sender(SenderState& sender);

class GstVideoSource final : public VideoSource {
 public:
  explicit GstVideoSource(VideoTrackInfo info) : info_(std::move(info)) {}
  const VideoTrackInfo& info() const override { return info_; }
  Status write_sample(const VideoSample& sample, std::span<const std::shared_ptr<VideoSender>> targets) override;

 private:
  VideoTrackInfo info_;
};

// RTP caps of the codec table, one structure per codec, as webrtcbin takes codec preferences.
// The codecs as webrtcbin's codec preferences; `with_playout_delay` adds the playout-delay extension's extmap.
CapsPtr codec_preference_caps(const std::vector<VideoCodec>& codecs, bool with_playout_delay = false);
// The RTCP feedback packets of one compound RTCP buffer.
std::vector<RtcpFeedbackKind> parse_rtcp_feedback(GstBuffer* buffer);

// ---- statistics

StatsReport map_stats(const GstStructure* stats);

// ---- peer connections

// Counted on GStreamer's threads (the queue's overrun signal, the bus's sync handler), read by drop_counters().
struct DropTally {
  std::atomic<std::uint64_t> send_queue_drops{0};
  std::atomic<std::uint64_t> bus_errors{0};
};

// A shared tally handed to GStreamer as user data; freed with the bus handler or the signal it was given to.
gpointer tally_data(const std::shared_ptr<DropTally>& tally);
void free_tally_data(gpointer data, GClosure* = nullptr);
DropTally& tally_of(gpointer data);

struct PeerState {
  std::mutex mutex;
  std::shared_ptr<DropTally> drops = std::make_shared<DropTally>();
  std::shared_ptr<const ApiSettings> settings;
  GstPtr<GstElement> pipeline;
  GstPtr<GstElement> webrtcbin;
  std::vector<SignalConnection> connections;
  bool closed = false;
  bool rtcp_hooked = false;
  bool receiving_video = false;
  bool gathering_complete = false;
  std::vector<std::function<void()>> gathering_waiters;
  std::vector<std::string> local_mids;  // by media line index
  std::vector<std::string> remote_mids;
  std::vector<std::pair<unsigned, std::string>> gathered;  // media line index, "candidate:..."
  std::vector<std::shared_ptr<SenderState>> senders;
  std::vector<std::weak_ptr<GstDataChannel>> channels;
  std::function<void(PeerConnectionState)> on_connection_state;
  std::function<void(IceConnectionState)> on_ice_state;
  std::function<void(SignalingState)> on_signaling_state;
  std::function<void(std::optional<IceCandidateInit>)> on_local_candidate;
  std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
  std::function<void(std::vector<std::uint8_t>)> on_received_video;
  GstPtr<GstElement> video_sink;

  PeerConnectionState connection_state() const;
};

// A GstPromise for one webrtcbin operation: `on_reply` runs on webrtcbin's thread with the peer while it lives;
// `on_failure` gets the reason when the operation fails, is interrupted or the peer is gone.
GstPromise* make_promise(const std::shared_ptr<PeerState>& peer,
                         std::function<void(const std::shared_ptr<PeerState>&, const GstStructure*)> on_reply,
                         std::function<void(std::string)> on_failure);

class GstPeerConnection final : public PeerConnection {
 public:
  static Result<std::shared_ptr<GstPeerConnection>> create(std::shared_ptr<const ApiSettings> settings,
                                                           const PeerConnectionConfig& config);
  ~GstPeerConnection() override;

  void on_connection_state(std::function<void(PeerConnectionState)> handler) override;
  void on_ice_connection_state(std::function<void(IceConnectionState)> handler) override;
  void on_signaling_state(std::function<void(SignalingState)> handler) override;
  void on_local_candidate(std::function<void(std::optional<IceCandidateInit>)> handler) override;
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override;
  Result<std::shared_ptr<VideoSender>> add_video(const std::shared_ptr<VideoSource>& source) override;
  Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                           const DataChannelOptions& options) override;
  void create_offer(Completion<SessionDescription> done) override;
  void create_answer(Completion<SessionDescription> done) override;
  void set_local_description(SessionDescription description, Completion<void> done) override;
  void set_remote_description(SessionDescription description, Completion<void> done) override;
  std::optional<SessionDescription> local_description() const override;
  void add_remote_candidate(IceCandidateInit candidate, Completion<void> done) override;
  void when_gathering_complete(std::function<void()> handler) override;
  PeerConnectionState connection_state() const override;
  IceConnectionState ice_connection_state() const override;
  SignalingState signaling_state() const override;
  void get_stats(Completion<StatsReport> done) override;
  std::optional<CandidatePairIds> selected_candidate_pair() const override;
  std::optional<SelectedCandidates> selected_candidates() const override;
  DropCounters drop_counters() const override;
  void close() override;

  void on_received_video(std::function<void(std::vector<std::uint8_t>)> handler);
  Status request_keyframe();

 private:
  explicit GstPeerConnection(std::shared_ptr<PeerState> state) : state_(std::move(state)) {}
  std::shared_ptr<PeerState> state_;
};

}  // namespace tovanta::platform::webrtc::gst
