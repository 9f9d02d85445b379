#include "fakes/fake_webrtc.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "core/thread.h"
#include "platform/webrtc_h264.h"

namespace tovanta::fakes {

namespace {

const std::string kPeerMarker = "a=tovanta-fake-peer:";

std::optional<std::size_t> peer_number_in(const std::string& sdp) {
  const auto at = sdp.find(kPeerMarker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t value = 0;
  std::size_t i = at + kPeerMarker.size();
  if (i >= sdp.size() || sdp[i] < '0' || sdp[i] > '9') return std::nullopt;
  for (; i < sdp.size() && sdp[i] >= '0' && sdp[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::size_t>(sdp[i] - '0');
  return value;
}

template <class T>
void complete(const rtc::Completion<T>& done, Result<T> result) {
  if (done) done(std::move(result));
}

}  // namespace

// ---- FakeVideoSender

FakeVideoSender::FakeVideoSender(std::weak_ptr<FakePeerConnection> owner, std::size_t peer_number)
    : owner_(std::move(owner)), peer_number_(peer_number) {}

void FakeVideoSender::read_rtcp(rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> done) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    complete<std::vector<rtc::RtcpFeedbackKind>>(done, fail("RTP sender stopped"));
    return;
  }
  if (!queued_.empty()) {
    auto batch = std::move(queued_.front());
    queued_.erase(queued_.begin());
    lock.unlock();
    complete<std::vector<rtc::RtcpFeedbackKind>>(done, std::move(batch));
    return;
  }
  pending_ = std::move(done);
}

void FakeVideoSender::stop() {
  rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> pending;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending = std::move(pending_);
    pending_ = nullptr;
  }
  complete<std::vector<rtc::RtcpFeedbackKind>>(pending, fail("RTP sender stopped"));
}

void FakeVideoSender::inject_rtcp(std::vector<rtc::RtcpFeedbackKind> batch) {
  rtc::Completion<std::vector<rtc::RtcpFeedbackKind>> pending;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (!pending_) {
      queued_.push_back(std::move(batch));
      return;
    }
    pending = std::move(pending_);
    pending_ = nullptr;
  }
  pending(std::move(batch));
}

std::vector<rtc::VideoSample> FakeVideoSender::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool FakeVideoSender::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// ---- FakeVideoSource

Status FakeVideoSource::write_sample(const rtc::VideoSample& sample,
                                     std::span<const std::shared_ptr<rtc::VideoSender>> targets) {
  {
    std::lock_guard lock(mutex_);
    ++write_calls_;
    if (next_failure_) {
      auto text = std::move(*next_failure_);
      next_failure_.reset();
      return fail(std::move(text));
    }
  }
  std::vector<FakeVideoSender*> senders;
  for (const auto& target : targets) {
    auto* sender = dynamic_cast<FakeVideoSender*>(target.get());
    if (sender == nullptr) return fail("sender does not belong to this engine");
    auto owner = sender->owner();
    if (sender->stopped() || !owner || owner->connection_state() != rtc::PeerConnectionState::connected)
      return fail(fmt::format("peer {} transport not ready: DataChannel is not opened", sender->peer_number()));
    senders.push_back(sender);
  }
  std::sort(senders.begin(), senders.end());
  senders.erase(std::unique(senders.begin(), senders.end()), senders.end());
  for (auto* sender : senders) {
    std::lock_guard lock(sender->mutex_);
    sender->writes_.push_back(sample);
  }
  return {};
}

void FakeVideoSource::fail_next_write(std::string text) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(text);
}

std::size_t FakeVideoSource::write_calls() const {
  std::lock_guard lock(mutex_);
  return write_calls_;
}

// ---- FakeDataChannel

FakeDataChannel::FakeDataChannel(std::string label, rtc::DataChannelOptions options)
    : label_(std::move(label)), options_(std::move(options)) {}

rtc::DataChannelState FakeDataChannel::ready_state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t FakeDataChannel::buffered_amount() const {
  std::lock_guard lock(mutex_);
  return buffered_;
}

Status FakeDataChannel::send(std::span<const std::uint8_t> bytes) {
  std::shared_ptr<FakeDataChannel> remote;
  {
    std::lock_guard lock(mutex_);
    if (state_ != rtc::DataChannelState::open) return fail("DataChannel is not opened");
    if (next_failure_) {
      auto text = std::move(*next_failure_);
      next_failure_.reset();
      return fail(std::move(text));
    }
    sent_.emplace_back(bytes.begin(), bytes.end());
    remote = remote_.lock();
  }
  if (remote) remote->deliver(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return {};
}

void FakeDataChannel::on_open(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  on_open_ = std::move(handler);
}

void FakeDataChannel::on_closed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  on_closed_ = std::move(handler);
}

void FakeDataChannel::on_message(std::function<void(std::vector<std::uint8_t>)> handler) {
  std::lock_guard lock(mutex_);
  on_message_ = std::move(handler);
}

void FakeDataChannel::close() {
  std::function<void()> handler;
  std::shared_ptr<FakeDataChannel> remote;
  {
    std::lock_guard lock(mutex_);
    if (state_ == rtc::DataChannelState::closed) return;
    state_ = rtc::DataChannelState::closed;
    handler = on_closed_;
    remote = remote_.lock();
    remote_.reset();
  }
  if (handler) handler();
  if (remote) remote->close();
}

void FakeDataChannel::open() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (state_ != rtc::DataChannelState::connecting) return;
    state_ = rtc::DataChannelState::open;
    handler = on_open_;
  }
  if (handler) handler();
}

void FakeDataChannel::set_buffered_amount(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  buffered_ = bytes;
}

void FakeDataChannel::fail_next_send(std::string text) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(text);
}

void FakeDataChannel::link(const std::shared_ptr<FakeDataChannel>& remote) {
  std::lock_guard lock(mutex_);
  remote_ = remote;
}

void FakeDataChannel::deliver(std::vector<std::uint8_t> message, bool text) {
  std::function<void(std::vector<std::uint8_t>)> handler;
  std::function<void(std::vector<std::uint8_t>, bool)> typed;
  {
    std::lock_guard lock(mutex_);
    if (state_ != rtc::DataChannelState::open) return;
    handler = on_message_;
    typed = on_typed_message_;
  }
  if (typed)
    typed(std::move(message), text);
  else if (handler && !text)
    handler(std::move(message));
}

rtc::DataChannelParameters FakeDataChannel::parameters() const {
  std::lock_guard lock(mutex_);
  return {options_.protocol, options_.ordered, options_.max_retransmits, options_.max_packet_life_time_ms,
          options_.negotiated_id ? options_.negotiated_id : stream_id_};
}

void FakeDataChannel::on_typed_message(std::function<void(std::vector<std::uint8_t>, bool)> handler) {
  std::lock_guard lock(mutex_);
  on_typed_message_ = std::move(handler);
}

void FakeDataChannel::on_error(std::function<void(std::string)> handler) {
  std::lock_guard lock(mutex_);
  on_error_ = std::move(handler);
}

Status FakeDataChannel::send_text(std::string_view text) {
  std::shared_ptr<FakeDataChannel> remote;
  {
    std::lock_guard lock(mutex_);
    if (state_ != rtc::DataChannelState::open) return fail("DataChannel is not opened");
    sent_texts_.emplace_back(text);
    remote = remote_.lock();
  }
  if (remote) remote->deliver(std::vector<std::uint8_t>(text.begin(), text.end()), true);
  return {};
}

void FakeDataChannel::set_stream_id(std::uint16_t id) {
  std::lock_guard lock(mutex_);
  stream_id_ = id;
}

void FakeDataChannel::raise_error(std::string text) {
  std::function<void(std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_error_;
  }
  if (handler) handler(std::move(text));
}

std::vector<std::string> FakeDataChannel::sent_texts() const {
  std::lock_guard lock(mutex_);
  return sent_texts_;
}

std::vector<std::vector<std::uint8_t>> FakeDataChannel::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// ---- FakePeerConnection

FakePeerConnection::FakePeerConnection(FakeWebrtcEngine& engine, std::size_t number, rtc::ApiSettings settings,
                                       rtc::PeerConnectionConfig config)
    : engine_(engine), number_(number), settings_(std::move(settings)), config_(std::move(config)) {}

void FakePeerConnection::on_connection_state(std::function<void(rtc::PeerConnectionState)> handler) {
  std::lock_guard lock(mutex_);
  on_connection_state_ = std::move(handler);
}

void FakePeerConnection::on_ice_connection_state(std::function<void(rtc::IceConnectionState)> handler) {
  std::lock_guard lock(mutex_);
  on_ice_state_ = std::move(handler);
}

void FakePeerConnection::on_signaling_state(std::function<void(rtc::SignalingState)> handler) {
  std::lock_guard lock(mutex_);
  on_signaling_state_ = std::move(handler);
}

void FakePeerConnection::on_local_candidate(std::function<void(std::optional<rtc::IceCandidateInit>)> handler) {
  std::lock_guard lock(mutex_);
  on_local_candidate_ = std::move(handler);
}

void FakePeerConnection::on_data_channel(std::function<void(std::shared_ptr<rtc::DataChannel>)> handler) {
  std::lock_guard lock(mutex_);
  on_data_channel_ = std::move(handler);
}

std::optional<std::string> FakePeerConnection::take_failure(const std::string& operation) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  auto text = std::move(it->second);
  failures_.erase(it);
  return text;
}

void FakePeerConnection::stall_next(const std::string& operation) {
  std::lock_guard lock(mutex_);
  stalls_.insert(operation);
}

template <class T>
bool FakePeerConnection::stalled(const std::string& operation, const rtc::Completion<T>& done) {
  std::lock_guard lock(mutex_);
  if (stalls_.erase(operation) == 0) return false;
  stalled_.push_back([done] {});
  stall_reached_.notify_all();
  return true;
}

void FakePeerConnection::wait_until_stalled() const {
  std::unique_lock lock(mutex_);
  stall_reached_.wait(lock, [this] { return !stalled_.empty(); });
}

Result<std::shared_ptr<rtc::VideoSender>> FakePeerConnection::add_video(
    const std::shared_ptr<rtc::VideoSource>& source) {
  if (auto failure = take_failure("add_video")) return fail(std::move(*failure));
  if (!dynamic_cast<FakeVideoSource*>(source.get())) return fail("video source does not belong to this engine");
  auto sender = std::make_shared<FakeVideoSender>(weak_from_this(), number_);
  std::lock_guard lock(mutex_);
  if (closed_) return fail("peer connection is closed");
  senders_.push_back(sender);
  return sender;
}

Result<std::shared_ptr<rtc::DataChannel>> FakePeerConnection::create_data_channel(
    const std::string& label, const rtc::DataChannelOptions& options) {
  if (auto failure = take_failure("create_data_channel")) return fail(std::move(*failure));
  auto channel = std::make_shared<FakeDataChannel>(label, options);
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("peer connection is closed");
    channels_.push_back(channel);
    connected = connection_state_ == rtc::PeerConnectionState::connected;
  }
  if (connected) {
    attach_remote_channel(channel);
    channel->open();
  }
  return channel;
}

std::string FakePeerConnection::build_sdp(rtc::SdpType type) const {
  std::ostringstream sdp;
  sdp << "v=0\r\no=- " << number_ << " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  sdp << kPeerMarker << number_ << "\r\n";
  const auto fingerprint =
      config_.certificates.empty() ? std::string("FA:KE") : config_.certificates.front()->fingerprint_sha256;
  int mid = 0;
  if (!senders_.empty() ||
      (type == rtc::SdpType::answer && remote_ && remote_->sdp.find("m=video") != std::string::npos)) {
    sdp << "m=video 9 UDP/TLS/RTP/SAVPF";
    for (const auto& codec : settings_.video_codecs) sdp << ' ' << int(codec.payload_type);
    sdp << "\r\nc=IN IP4 0.0.0.0\r\na=mid:" << mid++ << "\r\na=ice-ufrag:fake" << number_
        << "\r\na=ice-pwd:fakepassword" << number_ << "\r\na=fingerprint:sha-256 " << fingerprint << "\r\n";
    for (const auto& codec : settings_.video_codecs) {
      const auto name = codec.mime_type.substr(codec.mime_type.find('/') + 1);
      sdp << "a=rtpmap:" << int(codec.payload_type) << ' ' << name << '/' << codec.clock_rate << "\r\n";
      if (!codec.fmtp_line.empty()) sdp << "a=fmtp:" << int(codec.payload_type) << ' ' << codec.fmtp_line << "\r\n";
      for (const auto& fb : codec.feedback) {
        sdp << "a=rtcp-fb:" << int(codec.payload_type) << ' ' << fb.type;
        if (!fb.parameter.empty()) sdp << ' ' << fb.parameter;
        sdp << "\r\n";
      }
    }
    sdp << (type == rtc::SdpType::offer ? "a=sendonly\r\n" : "a=recvonly\r\n");
  }
  if (!channels_.empty() ||
      (type == rtc::SdpType::answer && remote_ && remote_->sdp.find("m=application") != std::string::npos)) {
    sdp << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:" << mid++
        << "\r\na=ice-ufrag:fake" << number_ << "\r\na=ice-pwd:fakepassword" << number_ << "\r\na=fingerprint:sha-256 "
        << fingerprint << "\r\n";
  }
  return sdp.str();
}

void FakePeerConnection::create_offer(rtc::Completion<rtc::SessionDescription> done) {
  if (stalled("create_offer", done)) return;
  if (auto failure = take_failure("create_offer")) return complete<rtc::SessionDescription>(done, fail(*failure));
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return complete<rtc::SessionDescription>(done, fail("peer connection is closed"));
  }
  rtc::SessionDescription offer{rtc::SdpType::offer, build_sdp(rtc::SdpType::offer)};
  lock.unlock();
  complete<rtc::SessionDescription>(done, std::move(offer));
}

void FakePeerConnection::create_answer(rtc::Completion<rtc::SessionDescription> done) {
  if (stalled("create_answer", done)) return;
  if (auto failure = take_failure("create_answer")) return complete<rtc::SessionDescription>(done, fail(*failure));
  std::unique_lock lock(mutex_);
  if (closed_ || signaling_state_ != rtc::SignalingState::have_remote_offer) {
    lock.unlock();
    return complete<rtc::SessionDescription>(done, fail("no remote offer to answer"));
  }
  rtc::SessionDescription answer{rtc::SdpType::answer, build_sdp(rtc::SdpType::answer)};
  lock.unlock();
  complete<rtc::SessionDescription>(done, std::move(answer));
}

void FakePeerConnection::set_local_description(rtc::SessionDescription description, rtc::Completion<void> done) {
  if (stalled("set_local_description", done)) return;
  if (auto failure = take_failure("set_local_description")) return complete<void>(done, fail(*failure));
  std::function<void(rtc::SignalingState)> signaling_handler;
  rtc::SignalingState new_state;
  bool gather = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return complete<void>(done, fail("peer connection is closed"));
    local_ = description;
    new_state =
        description.type == rtc::SdpType::offer ? rtc::SignalingState::have_local_offer : rtc::SignalingState::stable;
    signaling_state_ = new_state;
    signaling_handler = on_signaling_state_;
    gather = !gathering_complete_ && gathered_.empty();
  }
  if (signaling_handler) signaling_handler(new_state);
  complete<void>(done, {});
  if (!gather) return;
  std::vector<rtc::IceCandidateInit> candidates;
  bool hold = false;
  {
    std::lock_guard lock(mutex_);
    candidates = scripted_candidates_.value_or(std::vector<rtc::IceCandidateInit>{rtc::IceCandidateInit{
        fmt::format("candidate:1 1 udp 2122260223 127.0.0.1 {} typ host", 40000 + number_), "0", 0, std::nullopt}});
    hold = hold_gathering_;
  }
  for (auto& candidate : candidates) emit_local_candidate(std::move(candidate));
  if (!hold) finish_gathering();
}

void FakePeerConnection::set_remote_description(rtc::SessionDescription description, rtc::Completion<void> done) {
  if (stalled("set_remote_description", done)) return;
  if (auto failure = take_failure("set_remote_description")) return complete<void>(done, fail(*failure));
  if (description.sdp.rfind("v=0", 0) != 0) return complete<void>(done, fail("SDP does not begin with v=0"));
  std::function<void(rtc::SignalingState)> signaling_handler;
  rtc::SignalingState new_state;
  std::shared_ptr<FakePeerConnection> answerer;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return complete<void>(done, fail("peer connection is closed"));
    if (description.type == rtc::SdpType::answer && signaling_state_ != rtc::SignalingState::have_local_offer &&
        signaling_state_ != rtc::SignalingState::stable)
      return complete<void>(done, fail("answer without a local offer"));
    remote_ = description;
    remote_peer_ = peer_number_in(description.sdp);
    new_state =
        description.type == rtc::SdpType::offer ? rtc::SignalingState::have_remote_offer : rtc::SignalingState::stable;
    signaling_state_ = new_state;
    signaling_handler = on_signaling_state_;
  }
  if (signaling_handler) signaling_handler(new_state);
  complete<void>(done, {});
  if (description.type == rtc::SdpType::answer && remote_peer_) {
    bool auto_connect;
    {
      std::lock_guard lock(engine_.mutex_);
      auto_connect = engine_.auto_connect_;
    }
    answerer = engine_.connection(*remote_peer_);
    if (auto_connect && answerer) engine_.connect(shared_from_this(), answerer);
  }
}

std::optional<rtc::SessionDescription> FakePeerConnection::local_description() const {
  std::lock_guard lock(mutex_);
  if (!local_) return std::nullopt;
  auto description = *local_;
  for (const auto& candidate : gathered_) description.sdp += "a=" + candidate.candidate + "\r\n";
  return description;
}

void FakePeerConnection::add_remote_candidate(rtc::IceCandidateInit candidate, rtc::Completion<void> done) {
  if (stalled("add_remote_candidate", done)) return;
  if (auto failure = take_failure("add_remote_candidate")) return complete<void>(done, fail(*failure));
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return complete<void>(done, fail("peer connection is closed"));
    if (!remote_) return complete<void>(done, fail("remote description is not set"));
    if (auto refused = refused_candidates_.find(candidate.candidate); refused != refused_candidates_.end()) {
      refusal = refused->second;
    } else {
      remote_candidates_.push_back(std::move(candidate));
    }
  }
  if (refusal) return complete<void>(done, fail(std::move(*refusal)));
  complete<void>(done, {});
}

void FakePeerConnection::when_gathering_complete(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!gathering_complete_) {
      gathering_waiters_.push_back(std::move(handler));
      return;
    }
  }
  handler();
}

rtc::PeerConnectionState FakePeerConnection::connection_state() const {
  std::lock_guard lock(mutex_);
  return connection_state_;
}

rtc::IceConnectionState FakePeerConnection::ice_connection_state() const {
  std::lock_guard lock(mutex_);
  return ice_state_;
}

rtc::SignalingState FakePeerConnection::signaling_state() const {
  std::lock_guard lock(mutex_);
  return signaling_state_;
}

void FakePeerConnection::get_stats(rtc::Completion<rtc::StatsReport> done) {
  rtc::StatsReport report;
  {
    std::lock_guard lock(mutex_);
    ++stats_reads_;
    report = stats_;
  }
  // What an engine without these figures leaves out.
  const auto capabilities = engine_.capabilities();
  if (!capabilities.candidate_pair_state) {
    for (auto& pair : report.candidate_pairs) {
      pair.state.reset();
      pair.nominated.reset();
      pair.current_round_trip_time_s.reset();
      pair.available_outgoing_bitrate.reset();
      pair.bytes_sent.reset();
      pair.bytes_received.reset();
    }
  }
  if (!capabilities.transport_bytes) {
    for (auto& transport : report.transports) {
      transport.bytes_sent.reset();
      transport.bytes_received.reset();
    }
  }
  complete<rtc::StatsReport>(done, std::move(report));
}

std::optional<rtc::CandidatePairIds> FakePeerConnection::selected_candidate_pair() const {
  if (!engine_.capabilities().selected_candidate_pair) return std::nullopt;
  std::lock_guard lock(mutex_);
  return selected_pair_;
}

std::optional<rtc::SelectedCandidates> FakePeerConnection::selected_candidates() const {
  std::lock_guard lock(mutex_);
  return selected_candidates_;
}

void FakePeerConnection::set_selected_candidates(std::optional<rtc::SelectedCandidates> pair) {
  std::lock_guard lock(mutex_);
  selected_candidates_ = std::move(pair);
}

rtc::DropCounters FakePeerConnection::drop_counters() const {
  std::lock_guard lock(mutex_);
  return drop_counters_;
}

void FakePeerConnection::set_drop_counters(rtc::DropCounters counters) {
  std::lock_guard lock(mutex_);
  drop_counters_ = counters;
}

std::size_t FakePeerConnection::stats_reads() const {
  std::lock_guard lock(mutex_);
  return stats_reads_;
}

void FakePeerConnection::close() {
  std::vector<std::shared_ptr<FakeVideoSender>> senders;
  std::vector<std::shared_ptr<FakeDataChannel>> channels;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    close_thread_ = current_thread_name();
    connection_state_ = rtc::PeerConnectionState::closed;
    ice_state_ = rtc::IceConnectionState::closed;
    signaling_state_ = rtc::SignalingState::closed;
    on_connection_state_ = nullptr;
    on_ice_state_ = nullptr;
    on_signaling_state_ = nullptr;
    on_local_candidate_ = nullptr;
    on_data_channel_ = nullptr;
    gathering_waiters_.clear();
    senders = senders_;
    channels = channels_;
  }
  for (auto& sender : senders) sender->stop();
  for (auto& channel : channels) channel->close();
}

void FakePeerConnection::script_local_candidates(std::vector<rtc::IceCandidateInit> candidates) {
  std::lock_guard lock(mutex_);
  scripted_candidates_ = std::move(candidates);
}

void FakePeerConnection::refuse_remote_candidate(std::string candidate, std::string text) {
  std::lock_guard lock(mutex_);
  refused_candidates_[std::move(candidate)] = std::move(text);
}

void FakePeerConnection::hold_gathering() {
  std::lock_guard lock(mutex_);
  hold_gathering_ = true;
}

void FakePeerConnection::finish_gathering() {
  std::vector<std::function<void()>> waiters;
  std::function<void(std::optional<rtc::IceCandidateInit>)> handler;
  {
    std::lock_guard lock(mutex_);
    if (gathering_complete_ || closed_) return;
    gathering_complete_ = true;
    waiters = std::move(gathering_waiters_);
    gathering_waiters_.clear();
    handler = on_local_candidate_;
  }
  if (handler) handler(std::nullopt);
  for (auto& waiter : waiters) waiter();
}

void FakePeerConnection::emit_local_candidate(rtc::IceCandidateInit candidate) {
  std::function<void(std::optional<rtc::IceCandidateInit>)> handler;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    gathered_.push_back(candidate);
    handler = on_local_candidate_;
  }
  if (handler) handler(std::move(candidate));
}

void FakePeerConnection::set_states(rtc::PeerConnectionState connection, rtc::IceConnectionState ice) {
  std::function<void(rtc::PeerConnectionState)> pc_handler;
  std::function<void(rtc::IceConnectionState)> ice_handler;
  bool ice_changed = false;
  bool pc_changed = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ice_changed = ice_state_ != ice;
    pc_changed = connection_state_ != connection;
    ice_state_ = ice;
    connection_state_ = connection;
    pc_handler = on_connection_state_;
    ice_handler = on_ice_state_;
  }
  if (ice_changed && ice_handler) ice_handler(ice);
  if (pc_changed && pc_handler) pc_handler(connection);
}

void FakePeerConnection::set_stats(rtc::StatsReport report) {
  std::lock_guard lock(mutex_);
  stats_ = std::move(report);
}

void FakePeerConnection::set_selected_candidate_pair(std::optional<rtc::CandidatePairIds> pair) {
  std::lock_guard lock(mutex_);
  selected_pair_ = std::move(pair);
}

void FakePeerConnection::fail_next(const std::string& operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[operation] = std::move(text);
}

std::vector<rtc::IceCandidateInit> FakePeerConnection::remote_candidates() const {
  std::lock_guard lock(mutex_);
  return remote_candidates_;
}

std::optional<rtc::SessionDescription> FakePeerConnection::remote_description() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

std::vector<std::shared_ptr<FakeVideoSender>> FakePeerConnection::senders() const {
  std::lock_guard lock(mutex_);
  return senders_;
}

std::vector<std::shared_ptr<FakeDataChannel>> FakePeerConnection::data_channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

bool FakePeerConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string FakePeerConnection::close_thread() const {
  std::lock_guard lock(mutex_);
  return close_thread_;
}

// Gives a local channel its counterpart on the connected remote peer, announced there through on_data_channel.
void FakePeerConnection::attach_remote_channel(const std::shared_ptr<FakeDataChannel>& local) {
  std::optional<std::size_t> remote_number;
  {
    std::lock_guard lock(mutex_);
    remote_number = remote_peer_;
  }
  auto remote = remote_number ? engine_.connection(*remote_number) : nullptr;
  if (!remote) return;
  auto counterpart = std::make_shared<FakeDataChannel>(local->label(), local->options());
  {
    std::lock_guard lock(remote->mutex_);
    const auto stream = static_cast<std::uint16_t>(remote->channels_.size() * 2 + 1);
    local->set_stream_id(stream);
    counterpart->set_stream_id(stream);
  }
  local->link(counterpart);
  counterpart->link(local);
  std::function<void(std::shared_ptr<rtc::DataChannel>)> handler;
  {
    std::lock_guard lock(remote->mutex_);
    remote->channels_.push_back(counterpart);
    handler = remote->on_data_channel_;
  }
  if (handler) handler(counterpart);
  counterpart->open();
}

// ---- FakeWebrtcApi

Result<std::shared_ptr<rtc::PeerConnection>> FakeWebrtcApi::create_peer_connection(
    const rtc::PeerConnectionConfig& config) {
  if (auto failure = engine_.take_failure("create_peer_connection")) return fail(std::move(*failure));
  std::lock_guard lock(engine_.mutex_);
  auto connection = std::make_shared<FakePeerConnection>(engine_, engine_.connections_.size(), settings_, config);
  engine_.connections_.push_back(connection);
  return connection;
}

Result<std::shared_ptr<rtc::VideoSource>> FakeWebrtcApi::create_video_source(rtc::VideoTrackInfo info) {
  if (auto failure = engine_.take_failure("create_video_source")) return fail(std::move(*failure));
  return std::make_shared<FakeVideoSource>(std::move(info));
}

std::vector<rtc::SrtpProfile> FakeWebrtcApi::srtp_profiles() const {
  auto profiles = settings_.srtp_profiles;
  if (!engine_.capabilities().aes_gcm_srtp) std::erase(profiles, rtc::SrtpProfile::aead_aes_128_gcm);
  return profiles;
}

// ---- FakeWebrtcEngine

rtc::EngineCapabilities FakeWebrtcEngine::capabilities() const {
  std::lock_guard lock(mutex_);
  return capabilities_;
}

Result<std::shared_ptr<rtc::Api>> FakeWebrtcEngine::create_api(rtc::ApiSettings settings) {
  if (auto failure = take_failure("create_api")) return fail(std::move(*failure));
  {
    std::lock_guard lock(mutex_);
    api_settings_.push_back(settings);
  }
  return std::make_shared<FakeWebrtcApi>(*this, std::move(settings));
}

Result<rtc::Certificate> FakeWebrtcEngine::generate_certificate() {
  if (auto failure = take_failure("generate_certificate")) return fail(std::move(*failure));
  std::lock_guard lock(mutex_);
  const auto n = ++certificates_;
  return rtc::Certificate{fmt::format("-----BEGIN CERTIFICATE-----\nfake {}\n-----END CERTIFICATE-----\n", n),
                          fmt::format("-----BEGIN PRIVATE KEY-----\nfake {}\n-----END PRIVATE KEY-----\n", n),
                          fmt::format("FA:KE:00:{:02X}", n & 0xff)};
}

Result<std::vector<std::size_t>> FakeWebrtcEngine::h264_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                                      std::size_t max_payload_size) const {
  return rtc::h264_mode1_payload_sizes(access_unit, max_payload_size);
}

void FakeWebrtcEngine::set_log_handler(std::optional<rtc::EngineLogLevel> max_level,
                                       std::function<void(rtc::EngineLogLevel, std::string)> handler) {
  std::lock_guard lock(mutex_);
  log_level_ = max_level;
  log_handler_ = std::move(handler);
}

void FakeWebrtcEngine::log(rtc::EngineLogLevel level, std::string text) {
  std::function<void(rtc::EngineLogLevel, std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!log_level_ || level > *log_level_) return;
    handler = log_handler_;
  }
  if (handler) handler(level, std::move(text));
}

std::optional<rtc::EngineLogLevel> FakeWebrtcEngine::log_level() const {
  std::lock_guard lock(mutex_);
  return log_level_;
}

void FakeWebrtcEngine::set_capabilities(rtc::EngineCapabilities capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_ = capabilities;
}

void FakeWebrtcEngine::fail_next(const std::string& operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[operation] = std::move(text);
}

std::optional<std::string> FakeWebrtcEngine::take_failure(const std::string& operation) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  auto text = std::move(it->second);
  failures_.erase(it);
  return text;
}

void FakeWebrtcEngine::set_auto_connect(bool on) {
  std::lock_guard lock(mutex_);
  auto_connect_ = on;
}

void FakeWebrtcEngine::connect(const std::shared_ptr<FakePeerConnection>& a,
                               const std::shared_ptr<FakePeerConnection>& b) {
  {
    std::scoped_lock lock(a->mutex_, b->mutex_);
    a->remote_peer_ = b->number_;
    b->remote_peer_ = a->number_;
  }
  for (const auto& peer : {a, b})
    peer->set_states(rtc::PeerConnectionState::connecting, rtc::IceConnectionState::checking);
  for (const auto& peer : {a, b})
    peer->set_states(rtc::PeerConnectionState::connected, rtc::IceConnectionState::connected);
  // Channels announced by one side appear on the other, then both ends open.
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    for (const auto& channel : from->data_channels()) {
      bool known = false;
      for (const auto& other : to->data_channels()) known = known || other->label() == channel->label();
      if (!known) from->attach_remote_channel(channel);
    }
  }
  for (const auto& peer : {a, b})
    for (const auto& channel : peer->data_channels()) channel->open();
}

std::vector<std::shared_ptr<FakePeerConnection>> FakeWebrtcEngine::connections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<FakePeerConnection>> out;
  for (const auto& weak : connections_)
    if (auto strong = weak.lock()) out.push_back(strong);
  return out;
}

std::shared_ptr<FakePeerConnection> FakeWebrtcEngine::connection(std::size_t number) const {
  std::lock_guard lock(mutex_);
  return number < connections_.size() ? connections_[number].lock() : nullptr;
}

std::vector<rtc::ApiSettings> FakeWebrtcEngine::api_settings() const {
  std::lock_guard lock(mutex_);
  return api_settings_;
}

std::size_t FakeWebrtcEngine::certificates_generated() const {
  std::lock_guard lock(mutex_);
  return certificates_;
}

std::vector<std::string> sdp_video_payload_types(const std::string& sdp) {
  std::istringstream lines(sdp);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=video ", 0) != 0) continue;
    std::istringstream tokens(line);
    std::vector<std::string> out;
    std::string token;
    for (int i = 0; tokens >> token; ++i)
      if (i >= 3) out.push_back(token);
    return out;
  }
  return {};
}

}  // namespace tovanta::fakes
