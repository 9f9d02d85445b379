// The library's data channels: created here or announced by the peer, their messages, and the events kept for a
// callback set late.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

#include "datachannel/library/library_internal.h"

namespace tovanta::datachannel::library {

namespace {
// How long deleting an open channel of a connected peer waits for its closing handshake; a peer that answers
// ends the wait at once.
constexpr auto kChannelCloseGrace = std::chrono::seconds(3);

// Closes the channel and, when it was open on a connected peer connection, waits (bounded) until the peer has
// answered the close: a connection deleted right after would otherwise tear the transport down with the close still
// on its way, and the peer would only notice a vanished connection. Called without the table lock, never on an
// engine thread; on the callback thread it does not wait, as the other callbacks wait behind it. Returns whether the
// peer answered.
bool close_engine_channel(rtc::DataChannel& channel, const rtc::PeerConnection* connection) {
  if (t_on_callback_thread || channel.ready_state() != rtc::DataChannelState::open || connection == nullptr ||
      connection->connection_state() != rtc::PeerConnectionState::connected) {
    channel.close();
    return false;
  }
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  channel.on_closed([closed, fired = std::make_shared<std::atomic<bool>>(false)] {
    if (!fired->exchange(true)) closed->set_value();
  });
  channel.close();
  return done.wait_for(kChannelCloseGrace) == std::future_status::ready;
}
}  // namespace

int Library::create_channel(int pc, const char* label, const rtcDataChannelInit* init) {
  if (label == nullptr) return RTC_ERR_INVALID;
  auto entry = peer(pc);
  if (!entry) return RTC_ERR_INVALID;
  rtc::DataChannelOptions options;
  rtcReliability reliability{};
  int stream = 0;
  if (init != nullptr) {
    reliability = init->reliability;
    options.ordered = !reliability.unordered;
    if (reliability.unreliable) {
      if (reliability.maxRetransmits > 65535 || reliability.maxPacketLifeTime > 65535) return RTC_ERR_INVALID;
      if (reliability.maxPacketLifeTime > 0 && reliability.maxRetransmits == 0)
        options.max_packet_life_time_ms = static_cast<std::uint16_t>(reliability.maxPacketLifeTime);
      else
        options.max_retransmits = static_cast<std::uint16_t>(reliability.maxRetransmits);
    }
    if (init->protocol != nullptr) options.protocol = init->protocol;
    // In-band negotiation picks the stream itself; a chosen stream only works for a negotiated channel.
    if (init->manualStream && !init->negotiated) return RTC_ERR_NOT_AVAIL;
    if (init->negotiated) {
      if (!init->manualStream) return RTC_ERR_NOT_AVAIL;
      options.negotiated_id = init->stream;
      stream = init->stream;
    }
  }
  std::lock_guard negotiation(*entry->negotiation);
  auto channel = entry->engine->create_data_channel(label, options);
  if (!channel) return engine_failure("create_data_channel", channel.error());
  auto record = std::make_shared<ChannelEntry>();
  record->pc = pc;
  record->engine = *channel;
  record->label = label;
  record->protocol = options.protocol;
  record->reliability = reliability;
  record->stream = stream;
  int id;
  bool negotiate_now;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    channels_[id] = record;
    negotiate_now = entry->local_type.empty() && !entry->have_remote;
  }
  hook_channel(id, *record->engine);
  // The first channel of a connection without a description starts the negotiation before this call returns.
  if (negotiate_now) {
    if (const int code = negotiate(pc, *entry, rtc::SdpType::offer); code < 0) {
      delete_channel(id);
      return code;
    }
  }
  return id;
}

int Library::delete_channel(int id) {
  std::shared_ptr<ChannelEntry> entry;
  std::shared_ptr<rtc::PeerConnection> connection;
  {
    std::unique_lock lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return RTC_ERR_INVALID;
    entry = std::move(it->second);
    channels_.erase(it);
    if (auto peer = peers_.find(entry->pc); peer != peers_.end()) connection = peer->second->engine;
    wait_not_running(lock, id);
  }
  if (close_engine_channel(*entry->engine, connection.get())) {
    std::lock_guard lock(mutex_);
    if (auto peer = peers_.find(entry->pc); peer != peers_.end())
      peer->second->channel_answered_at = std::chrono::steady_clock::now();
  }
  return RTC_ERR_SUCCESS;
}

int Library::send(int id, const char* data, int size) {
  std::shared_ptr<rtc::DataChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return RTC_ERR_INVALID;
    channel = it->second->engine;
  }
  if (data == nullptr && size != 0) return RTC_ERR_INVALID;
  const auto sent =
      size >= 0 ? channel->send(std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)))
                : channel->send_text(data);
  if (!sent) return engine_failure("send", sent.error());
  return RTC_ERR_SUCCESS;
}

int Library::get_channel_text(int id, std::string ChannelEntry::*field, char* buffer, int size) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return RTC_ERR_INVALID;
    text = (*it->second).*field;
  }
  return copy_out(text, buffer, size);
}

bool Library::has_channel(int id) {
  std::lock_guard lock(mutex_);
  return channels_.contains(id);
}

int Library::get_reliability(int id, rtcReliability* out) {
  if (out == nullptr) return RTC_ERR_INVALID;
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return RTC_ERR_INVALID;
  *out = it->second->reliability;
  return RTC_ERR_SUCCESS;
}

int Library::get_stream(int id) {
  std::shared_ptr<rtc::DataChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return RTC_ERR_INVALID;
    if (it->second->stream > 0) return it->second->stream;
    channel = it->second->engine;
  }
  const auto stream = channel->parameters().stream_id;
  return stream ? *stream : RTC_ERR_NOT_AVAIL;
}

void Library::adopt(int pc, const std::shared_ptr<rtc::DataChannel>& channel) {
  const auto parameters = channel->parameters();
  auto record = std::make_shared<ChannelEntry>();
  record->pc = pc;
  record->engine = channel;
  record->label = channel->label();
  record->protocol = parameters.protocol;
  record->reliability.unordered = !parameters.ordered;
  record->reliability.unreliable = parameters.max_retransmits || parameters.max_packet_life_time_ms;
  record->reliability.maxRetransmits = parameters.max_retransmits.value_or(0);
  record->reliability.maxPacketLifeTime = parameters.max_packet_life_time_ms.value_or(0);
  record->stream = parameters.stream_id.value_or(0);
  int dc;
  {
    std::lock_guard lock(mutex_);
    if (!peers_.contains(pc)) return;
    dc = next_id_++;
    channels_[dc] = record;
    // The announcement goes first; the channel's own events are queued behind it.
    post_locked(pc, [this, pc, dc] {
      auto [cb, user] = peer_callback(pc, &PeerEntry::channel_cb);
      if (cb) cb(pc, dc, user);
    });
  }
  hook_channel(dc, *channel);
}

void Library::hook_channel(int id, rtc::DataChannel& channel) {
  channel.on_open([this, id] { engine_open(id); });
  channel.on_closed([this, id] {
    post(id, [this, id] {
      auto [cb, user] = channel_callback(id, &ChannelEntry::closed_cb);
      if (cb) cb(id, user);
    });
  });
  channel.on_error([this, id](std::string error) {
    post(id, [this, id, error = std::move(error)] {
      auto [cb, user] = channel_callback(id, &ChannelEntry::error_cb);
      if (cb) cb(id, error.c_str(), user);
    });
  });
  channel.on_typed_message([this, id](std::vector<std::uint8_t> bytes, bool text) {
    post(id, [this, id, bytes = std::move(bytes), text] { run_message(id, bytes, text); });
  });
  // A channel can be open already when it is handed over.
  if (channel.ready_state() == rtc::DataChannelState::open) engine_open(id);
}

void Library::engine_open(int id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end() || it->second->open_seen) return;
  it->second->open_seen = true;
  post_locked(id, [this, id] { run_open(id); });
}

void Library::run_open(int id) {
  rtcOpenCallbackFunc cb;
  void* user;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    cb = it->second->open_cb;
    user = it->second->user;
    if (!cb) it->second->open_pending = true;
  }
  if (cb) cb(id, user);
}

void Library::run_pending(int id) {
  bool open = false;
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> messages;
  rtcOpenCallbackFunc open_cb;
  void* user;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    auto& entry = *it->second;
    open_cb = entry.open_cb;
    user = entry.user;
    if (entry.open_pending && open_cb) {
      entry.open_pending = false;
      open = true;
    }
    if (entry.message_cb) {
      messages = std::move(entry.pending_messages);
      entry.pending_messages.clear();
    }
  }
  if (open) open_cb(id, user);
  for (const auto& [bytes, text] : messages) deliver_message(id, bytes, text);
}

void Library::run_message(int id, const std::vector<std::uint8_t>& bytes, bool text) {
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    auto& entry = *it->second;
    // Without a callback, or behind kept events whose delivery is queued (an open, messages), the message is
    // kept, in order.
    if (!entry.message_cb || !entry.pending_messages.empty() || (entry.open_pending && entry.open_cb)) {
      entry.pending_messages.emplace_back(bytes, text);
      return;
    }
  }
  deliver_message(id, bytes, text);
}

void Library::deliver_message(int id, const std::vector<std::uint8_t>& bytes, bool text) {
  auto [cb, user] = channel_callback(id, &ChannelEntry::message_cb);
  if (!cb) return;
  if (text) {
    // A text message: negative size, the bytes followed by a NUL.
    std::string terminated(bytes.begin(), bytes.end());
    cb(id, terminated.c_str(), -static_cast<int>(terminated.size() + 1), user);
  } else {
    cb(id, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), user);
  }
}

}  // namespace tovanta::datachannel::library
