/*
 * Supplies recording handlers for a connection and its channels, plus a sample offer. Each
 * callback is turned into a short text in the order of arrival, and richer arguments are kept
 * beside it for closer checks. The peer recorder creates a channel recorder whenever it is asked
 * for channel handlers and keeps a share of it, so a test can read a channel's events later. Each
 * recorder guards its lists with its own mutex and returns copies, so callbacks may come from
 * another thread.
 */
#pragma once
// Handlers that record what the binding layer hands them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datachannel/peerconnection.h"

namespace tovanta::datachannel::test {

class RecordingChannelEvents final : public RtcChannelEvents {
 public:
  void on_open() override { add("open"); }
  void on_closed() override { add("closed"); }
  void on_error(std::string error) override { add("error:" + error); }
  void on_message(std::vector<std::uint8_t> bytes) override {
    // Takes the lock itself instead of calling add, so that the bytes and their "message" entry
    // appear together.
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(bytes));
    events_.push_back("message");
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::vector<std::uint8_t>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::vector<std::uint8_t>> messages_;
};

class RecordingPeerEvents final : public RtcPeerEvents {
 public:
  void on_local_description(RtcSessionDescription description) override {
    // Runs before the lock below because add takes the same mutex, which is not recursive, and
    // before the description is moved away.
    add(std::string("description:") + std::string(sdp_type_text(description.sdp_type)));
    std::lock_guard lock(mutex_);
    descriptions_.push_back(std::move(description));
  }
  void on_local_candidate(std::string candidate, std::string mid) override {
    add("candidate:" + candidate + "|" + mid);
  }
  void on_state_change(ConnectionState state) override { add("state:" + std::to_string(int(state))); }
  void on_gathering_state_change(GatheringState state) override { add("gathering:" + std::to_string(int(state))); }
  void on_signaling_state_change(SignalingState state) override { add("signaling:" + std::to_string(int(state))); }
  void on_ice_state_change(IceState state) override { add("ice:" + std::to_string(int(state))); }
  std::shared_ptr<RtcChannelEvents> make_channel_events(const RtcChannelInfo& info) override {
    std::lock_guard lock(mutex_);
    infos_.push_back(info);
    auto events = std::make_shared<RecordingChannelEvents>();
    // Pushed together with the info under one lock, so index i in both lists means the same
    // channel.
    channel_events_.push_back(events);
    return events;
  }
  void on_data_channel(std::unique_ptr<RtcDataChannel> channel) override {
    // The id must be read before the channel is moved into the list.
    add("channel:" + std::to_string(channel->id().value));
    std::lock_guard lock(mutex_);
    channels_.push_back(std::move(channel));
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RtcSessionDescription> descriptions() const {
    std::lock_guard lock(mutex_);
    return descriptions_;
  }
  std::vector<RtcChannelInfo> infos() const {
    std::lock_guard lock(mutex_);
    return infos_;
  }
  std::shared_ptr<RecordingChannelEvents> channel_events(std::size_t i) const {
    std::lock_guard lock(mutex_);
    // Null for an index without a channel, so a test can ask before one has arrived.
    return i < channel_events_.size() ? channel_events_[i] : nullptr;
  }
  std::vector<std::unique_ptr<RtcDataChannel>> take_channels() {
    std::lock_guard lock(mutex_);
    // Hands over ownership and leaves the list empty; channels not taken are destroyed with this
    // recorder.
    return std::move(channels_);
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<RtcSessionDescription> descriptions_;
  std::vector<RtcChannelInfo> infos_;
  std::vector<std::shared_ptr<RecordingChannelEvents>> channel_events_;
  std::vector<std::unique_ptr<RtcDataChannel>> channels_;
};

// Ends each line with CRLF, the form write_sdp produces, so parsing and writing it gives back the
// same text and tests can compare it directly.
inline constexpr const char* kOfferSdp =
    "v=0\r\no=- 123 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n";

}  // namespace tovanta::datachannel::test
