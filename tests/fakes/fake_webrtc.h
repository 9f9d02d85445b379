#pragma once
// An in-memory WebRTC engine. Two fake peers of one engine connect when the offerer applies the answerer's answer
// (unless auto-connect is off); candidates, gathering and states can be scripted instead, statistics and RTCP
// feedback are injected, and sample writes are recorded per sender. Handlers and completions run on the calling
// thread (of the operation or of the script call), never under the fake's lock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/webrtc.h"

namespace tovanta::fakes {

namespace rtc = platform::webrtc;

class FakeWebrtcEngine;
class FakePeerConnection;

class FakeVideoSender final : public rtc::VideoSender {
 public:
  FakeVideoSender(std::weak_ptr<FakePeerConnection> owner, std::size_t peer_number);
  void read_rtcp(rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> done) override;
  void stop() override;

  // Delivers one feedback batch to the pending read, or queues it for the next.
  void inject_rtcp(std::vector<rtc::RtcpFeedbackKind> batch);
  // Access units written to this sender, in order.
  std::vector<rtc::VideoSample> writes() const;
  bool stopped() const;
  std::size_t peer_number() const { return peer_number_; }
  std::shared_ptr<FakePeerConnection> owner() const { return owner_.lock(); }

 private:
  friend class FakeVideoSource;
  mutable std::mutex mutex_;
  std::weak_ptr<FakePeerConnection> owner_;
  std::size_t peer_number_;
  bool stopped_ = false;
  std::vector<std::vector<rtc::RtcpFeedbackKind>> queued_;
  rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> pending_;
  std::vector<rtc::VideoSample> writes_;
};

class FakeVideoSource final : public rtc::VideoSource {
 public:
  explicit FakeVideoSource(rtc::VideoTrackInfo info) : info_(std::move(info)) {}
  const rtc::VideoTrackInfo& info() const override { return info_; }
  Status write_sample(const rtc::VideoSample& sample,
                      std::span<const std::shared_ptr<rtc::VideoSender>> targets) override;

  // The next write fails with this text (the stack's error).
  void fail_next_write(std::string text);
  std::size_t write_calls() const;

 private:
  rtc::VideoTrackInfo info_;
  mutable std::mutex mutex_;
  std::optional<std::string> next_failure_;
  std::size_t write_calls_ = 0;
};

class FakeDataChannel final : public rtc::DataChannel, public std::enable_shared_from_this<FakeDataChannel> {
 public:
  explicit FakeDataChannel(std::string label, rtc::DataChannelOptions options = {});
  std::string label() const override { return label_; }
  rtc::DataChannelState ready_state() const override;
  std::uint64_t buffered_amount() const override;
  Status send(std::span<const std::uint8_t> bytes) override;
  void on_open(std::function<void()> handler) override;
  void on_closed(std::function<void()> handler) override;
  void on_message(std::function<void(std::vector<std::uint8_t>)> handler) override;
  void close() override;
  rtc::DataChannelParameters parameters() const override;
  void on_typed_message(std::function<void(std::vector<std::uint8_t>, bool text)> handler) override;
  void on_error(std::function<void(std::string)> handler) override;
  Status send_text(std::string_view text) override;

  // Scripting.
  void open();
  // The stream id the transport assigned (both ends of a linked pair get the same one).
  void set_stream_id(std::uint16_t id);
  void raise_error(std::string text);
  void set_buffered_amount(std::uint64_t bytes);
  void fail_next_send(std::string text);
  void link(const std::shared_ptr<FakeDataChannel>& remote);
  void deliver(std::vector<std::uint8_t> message, bool text = false);
  std::vector<std::vector<std::uint8_t>> sent() const;
  std::vector<std::string> sent_texts() const;
  const rtc::DataChannelOptions& options() const { return options_; }

 private:
  mutable std::mutex mutex_;
  std::string label_;
  rtc::DataChannelOptions options_;
  rtc::DataChannelState state_ = rtc::DataChannelState::connecting;
  std::uint64_t buffered_ = 0;
  std::optional<std::string> next_failure_;
  std::weak_ptr<FakeDataChannel> remote_;
  std::vector<std::vector<std::uint8_t>> sent_;
  std::vector<std::string> sent_texts_;
  std::optional<std::uint16_t> stream_id_;
  std::function<void(std::vector<std::uint8_t>, bool)> on_typed_message_;
  std::function<void(std::string)> on_error_;
  std::function<void()> on_open_;
  std::function<void()> on_closed_;
  std::function<void(std::vector<std::uint8_t>)> on_message_;
};

class FakePeerConnection final : public rtc::PeerConnection, public std::enable_shared_from_this<FakePeerConnection> {
 public:
  FakePeerConnection(FakeWebrtcEngine& engine, std::size_t number, rtc::ApiSettings settings,
                     rtc::PeerConnectionConfig config);

  void on_connection_state(std::function<void(rtc::PeerConnectionState)> handler) override;
  void on_ice_connection_state(std::function<void(rtc::IceConnectionState)> handler) override;
  void on_signaling_state(std::function<void(rtc::SignalingState)> handler) override;
  void on_local_candidate(std::function<void(std::optional<rtc::IceCandidateInit>)> handler) override;
  void on_data_channel(std::function<void(std::shared_ptr<rtc::DataChannel>)> handler) override;
  Result<std::shared_ptr<rtc::VideoSender>> add_video(const std::shared_ptr<rtc::VideoSource>& source) override;
  Result<std::shared_ptr<rtc::DataChannel>> create_data_channel(const std::string& label,
                                                                const rtc::DataChannelOptions& options) override;
  void create_offer(rtc::Completion<rtc::SessionDescription> done) override;
  void create_answer(rtc::Completion<rtc::SessionDescription> done) override;
  void set_local_description(rtc::SessionDescription description, rtc::Completion<void> done) override;
  void set_remote_description(rtc::SessionDescription description, rtc::Completion<void> done) override;
  std::optional<rtc::SessionDescription> local_description() const override;
  void add_remote_candidate(rtc::IceCandidateInit candidate, rtc::Completion<void> done) override;
  void when_gathering_complete(std::function<void()> handler) override;
  rtc::PeerConnectionState connection_state() const override;
  rtc::IceConnectionState ice_connection_state() const override;
  rtc::SignalingState signaling_state() const override;
  void get_stats(rtc::Completion<rtc::StatsReport> done) override;
  std::optional<rtc::CandidatePairIds> selected_candidate_pair() const override;
  std::optional<rtc::SelectedCandidates> selected_candidates() const override;
  rtc::DropCounters drop_counters() const override;
  void close() override;

  // ---- scripting
  std::size_t number() const { return number_; }
  const rtc::PeerConnectionConfig& config() const { return config_; }
  const rtc::ApiSettings& settings() const { return settings_; }
  // Candidates gathered after set_local_description (default: one loopback host candidate).
  void script_local_candidates(std::vector<rtc::IceCandidateInit> candidates);
  // Gathering then waits for finish_gathering().
  void hold_gathering();
  void finish_gathering();
  void emit_local_candidate(rtc::IceCandidateInit candidate);
  void set_states(rtc::PeerConnectionState connection, rtc::IceConnectionState ice);
  // The report every later get_stats answers; an engine without candidate-pair state or transport bytes
  // (EngineCapabilities) answers it without those figures.
  void set_stats(rtc::StatsReport report);
  std::size_t stats_reads() const;
  void set_selected_candidate_pair(std::optional<rtc::CandidatePairIds> pair);
  void set_selected_candidates(std::optional<rtc::SelectedCandidates> pair);
  void set_drop_counters(rtc::DropCounters counters);
  // The next operation named ("create_offer", "create_answer", "set_local_description", "set_remote_description",
  // "add_remote_candidate", "add_video", "create_data_channel") fails with this text.
  void fail_next(const std::string& operation, std::string text);
  // The next operation named (as fail_next, completions only) never answers: its completion is kept, never called.
  void stall_next(const std::string& operation);
  // Waits (for real) until a stalled operation has been reached.
  void wait_until_stalled() const;
  // Every later add_remote_candidate of exactly this candidate text fails with `text`.
  void refuse_remote_candidate(std::string candidate, std::string text);
  std::vector<rtc::IceCandidateInit> remote_candidates() const;
  std::optional<rtc::SessionDescription> remote_description() const;
  std::vector<std::shared_ptr<FakeVideoSender>> senders() const;
  std::vector<std::shared_ptr<FakeDataChannel>> data_channels() const;
  bool closed() const;
  // The name of the thread the first close() ran on; empty before.
  std::string close_thread() const;

 private:
  friend class FakeWebrtcEngine;
  std::optional<std::string> take_failure(const std::string& operation);
  // True (and `done` kept) when `operation` was to stall.
  template <class T>
  bool stalled(const std::string& operation, const rtc::Completion<T>& done);
  std::string build_sdp(rtc::SdpType type) const;
  void attach_remote_channel(const std::shared_ptr<FakeDataChannel>& local);

  FakeWebrtcEngine& engine_;
  const std::size_t number_;
  const rtc::ApiSettings settings_;
  const rtc::PeerConnectionConfig config_;

  mutable std::mutex mutex_;
  std::function<void(rtc::PeerConnectionState)> on_connection_state_;
  std::function<void(rtc::IceConnectionState)> on_ice_state_;
  std::function<void(rtc::SignalingState)> on_signaling_state_;
  std::function<void(std::optional<rtc::IceCandidateInit>)> on_local_candidate_;
  std::function<void(std::shared_ptr<rtc::DataChannel>)> on_data_channel_;
  std::vector<std::function<void()>> gathering_waiters_;
  bool gathering_complete_ = false;
  bool hold_gathering_ = false;
  std::optional<std::vector<rtc::IceCandidateInit>> scripted_candidates_;
  std::vector<rtc::IceCandidateInit> gathered_;
  std::optional<rtc::SessionDescription> local_;
  std::optional<rtc::SessionDescription> remote_;
  std::optional<std::size_t> remote_peer_;
  std::vector<rtc::IceCandidateInit> remote_candidates_;
  rtc::PeerConnectionState connection_state_ = rtc::PeerConnectionState::new_;
  rtc::IceConnectionState ice_state_ = rtc::IceConnectionState::new_;
  rtc::SignalingState signaling_state_ = rtc::SignalingState::stable;
  rtc::StatsReport stats_;
  std::size_t stats_reads_ = 0;
  std::optional<rtc::CandidatePairIds> selected_pair_;
  std::optional<rtc::SelectedCandidates> selected_candidates_;
  rtc::DropCounters drop_counters_;
  std::map<std::string, std::string> failures_;
  std::set<std::string> stalls_;
  std::vector<std::function<void()>> stalled_;  // holders of completions that are never called
  mutable std::condition_variable stall_reached_;
  std::map<std::string, std::string> refused_candidates_;
  std::vector<std::shared_ptr<FakeVideoSender>> senders_;
  std::vector<std::shared_ptr<FakeDataChannel>> channels_;
  bool closed_ = false;
  std::string close_thread_;
};

class FakeWebrtcApi final : public rtc::Api {
 public:
  FakeWebrtcApi(FakeWebrtcEngine& engine, rtc::ApiSettings settings)
      : engine_(engine), settings_(std::move(settings)) {}
  Result<std::shared_ptr<rtc::PeerConnection>> create_peer_connection(const rtc::PeerConnectionConfig& config) override;
  Result<std::shared_ptr<rtc::VideoSource>> create_video_source(rtc::VideoTrackInfo info) override;
  std::vector<rtc::SrtpProfile> srtp_profiles() const override;
  const rtc::ApiSettings& settings() const { return settings_; }

 private:
  FakeWebrtcEngine& engine_;
  rtc::ApiSettings settings_;
};

class FakeWebrtcEngine final : public rtc::Engine {
 public:
  rtc::EngineCapabilities capabilities() const override;
  Result<std::shared_ptr<rtc::Api>> create_api(rtc::ApiSettings settings) override;
  Result<rtc::Certificate> generate_certificate() override;
  Result<std::vector<std::size_t>> h264_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                      std::size_t max_payload_size) const override;
  void set_log_handler(std::optional<rtc::EngineLogLevel> max_level,
                       std::function<void(rtc::EngineLogLevel, std::string)> handler) override;

  // ---- scripting
  // Emits one engine log line through the handler, if its level passes.
  void log(rtc::EngineLogLevel level, std::string text);
  std::optional<rtc::EngineLogLevel> log_level() const;
  void set_capabilities(rtc::EngineCapabilities capabilities);
  // The next create_api, create_peer_connection, create_video_source or generate_certificate fails with this text.
  void fail_next(const std::string& operation, std::string text);
  // Whether an offerer that applies a fake answer connects to its answerer at once (default on).
  void set_auto_connect(bool on);
  // Connects two peers: both go connecting/checking, then connected, and their data channels open.
  void connect(const std::shared_ptr<FakePeerConnection>& a, const std::shared_ptr<FakePeerConnection>& b);
  std::vector<std::shared_ptr<FakePeerConnection>> connections() const;
  std::shared_ptr<FakePeerConnection> connection(std::size_t number) const;
  std::vector<rtc::ApiSettings> api_settings() const;
  std::size_t certificates_generated() const;

 private:
  friend class FakeWebrtcApi;
  friend class FakePeerConnection;
  std::optional<std::string> take_failure(const std::string& operation);

  mutable std::mutex mutex_;
  rtc::EngineCapabilities capabilities_;
  std::map<std::string, std::string> failures_;
  bool auto_connect_ = true;
  std::vector<std::weak_ptr<FakePeerConnection>> connections_;
  std::vector<rtc::ApiSettings> api_settings_;
  std::size_t certificates_ = 0;
  std::optional<rtc::EngineLogLevel> log_level_;
  std::function<void(rtc::EngineLogLevel, std::string)> log_handler_;
};

// The payload types listed on the first "m=video" line of an SDP, in order.
std::vector<std::string> sdp_video_payload_types(const std::string& sdp);

}  // namespace tovanta::fakes
