// The data-channel library over the WebRTC engine: the object table, the callback thread and the C functions.
//
// Locking: one mutex guards the table and the callback queue. It is never held while calling the engine or a user
// callback, so engine handlers (which only queue work) can run inside any engine call.

#include "datachannel/library/library.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/log.h"
#include "core/thread.h"
#include "datachannel/library/candidate_syntax.h"
#include "datachannel/library/rtc.h"
#include "platform/clock.h"

namespace tovanta::datachannel::library {

namespace rtc = platform::webrtc;

namespace {
thread_local bool t_on_callback_thread = false;
// Whether the calling thread's last C function gave up waiting for the engine (last_call_timed_out()).
thread_local bool t_last_call_timed_out = false;

// How long deleting an open channel of a connected peer waits for its closing handshake; a peer that answers
// ends the wait at once.
constexpr auto kChannelCloseGrace = std::chrono::seconds(3);

// Closes the channel and, when it was open on a connected peer connection, waits (bounded) until the peer has
// answered the close: a connection deleted right after would otherwise tear the transport down with the close still
// on its way, and the peer would only notice a vanished connection. Called without the table lock, never on an
// engine thread; on the callback thread it does not wait, as the other callbacks wait behind it.
void close_engine_channel(rtc::DataChannel& channel, const rtc::PeerConnection* connection) {
  if (t_on_callback_thread || channel.ready_state() != rtc::DataChannelState::open || connection == nullptr ||
      connection->connection_state() != rtc::PeerConnectionState::connected) {
    channel.close();
    return;
  }
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  channel.on_closed([closed, fired = std::make_shared<std::atomic<bool>>(false)] {
    if (!fired->exchange(true)) closed->set_value();
  });
  channel.close();
  (void)done.wait_for(kChannelCloseGrace);
}
}  // namespace

struct PeerEntry {
  std::shared_ptr<rtc::PeerConnection> engine;
  void* user = nullptr;
  rtcDescriptionCallbackFunc description_cb = nullptr;
  rtcCandidateCallbackFunc candidate_cb = nullptr;
  rtcStateChangeCallbackFunc state_cb = nullptr;
  rtcGatheringStateCallbackFunc gathering_cb = nullptr;
  rtcSignalingStateCallbackFunc signaling_cb = nullptr;
  rtcIceStateChangeCallbackFunc ice_cb = nullptr;
  rtcDataChannelCallbackFunc channel_cb = nullptr;
  std::string local_type;  // "offer" or "answer" once a local description is set
  bool have_remote = false;
  bool remote_is_offer = false;
  bool gathering_started = false;
  // While a description is being set, the connection's events wait here so that the description comes first.
  bool holding = false;
  std::vector<std::function<void()>> held;
  std::shared_ptr<std::mutex> negotiation = std::make_shared<std::mutex>();
};

struct ChannelEntry {
  int pc = 0;
  std::shared_ptr<rtc::DataChannel> engine;
  void* user = nullptr;
  std::string label;
  std::string protocol;
  rtcReliability reliability{};
  int stream = 0;
  rtcOpenCallbackFunc open_cb = nullptr;
  rtcClosedCallbackFunc closed_cb = nullptr;
  rtcErrorCallbackFunc error_cb = nullptr;
  rtcMessageCallbackFunc message_cb = nullptr;
  bool open_seen = false;                                                    // the engine reported the channel open
  bool open_pending = false;                                                 // ... before an open callback was set
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> pending_messages;  // before a message callback was set
};

namespace {

// Engine operations complete on engine threads; the C API's caller (never an engine thread) waits for them, at
// most kEngineAnswerDeadline on the library's clock: an engine that never answers costs its caller a time-out, not
// its thread. An answer after the deadline is dropped.
constexpr std::string_view kEngineTimeout = "no answer from the WebRTC engine within 10 s";

template <class T>
Result<T> wait_engine(const std::shared_ptr<platform::Clock>& clock,
                      const std::function<void(rtc::Completion<T>)>& start) {
  struct Wait {
    std::promise<Result<T>> promise;
    std::atomic<bool> settled{false};
    void settle(Result<T> result) {
      if (!settled.exchange(true)) promise.set_value(std::move(result));
    }
  };
  auto wait = std::make_shared<Wait>();
  auto future = wait->promise.get_future();
  std::optional<platform::TimerId> timer;
  if (clock != nullptr) {
    timer = clock->call_at(clock->now() + kEngineAnswerDeadline,
                           [wait] { wait->settle(fail(std::string(kEngineTimeout))); });
  }
  start([wait](Result<T> result) { wait->settle(std::move(result)); });
  auto result = future.get();
  if (timer) clock->cancel(*timer);
  if (!result && result.error() == kEngineTimeout) t_last_call_timed_out = true;
  return result;
}

bool is_loopback(std::string_view address) { return address.starts_with("127.") || address == "::1"; }

}  // namespace

class Library {
 public:
  // ---- life cycle

  Status start(std::shared_ptr<rtc::Engine> engine, std::shared_ptr<platform::Clock> clock) {
    std::unique_lock lock(mutex_);
    if (engine_) return fail("data-channel library already started");
    engine_ = std::move(engine);
    clock_ = std::move(clock);
    stopping_ = false;
    auto thread = spawn_thread(kCallbackThreadName, kDefaultStackSize, [this] { run_callbacks(); });
    if (!thread) {
      engine_.reset();
      return fail(thread.error());
    }
    thread_ = std::move(*thread);
    const auto level = logger_ ? log_level_ : RTC_LOG_NONE;
    auto started = engine_;
    lock.unlock();
    forward_engine_log(*started, level);
    return {};
  }

  void stop() {
    std::vector<int> channels, peers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, entry] : channels_) channels.push_back(id);
      for (const auto& [id, entry] : peers_) peers.push_back(id);
    }
    for (int id : channels) delete_channel(id);
    for (int id : peers) delete_peer(id);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      work_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::shared_ptr<rtc::Engine> engine;
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      engine = std::move(engine_);
      logger_ = nullptr;
    }
    if (engine) forward_engine_log(*engine, RTC_LOG_NONE);
  }

  // ---- logging

  void init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) {
    std::shared_ptr<rtc::Engine> engine;
    {
      std::lock_guard lock(mutex_);
      log_level_ = level;
      logger_ = cb;
      engine = engine_;
    }
    if (engine) forward_engine_log(*engine, cb ? level : RTC_LOG_NONE);
  }

  void log_line(rtcLogLevel level, const std::string& text) {
    rtcLogCallbackFunc logger;
    {
      std::lock_guard lock(mutex_);
      if (logger_ == nullptr || level == RTC_LOG_NONE || level > log_level_) return;
      logger = logger_;
    }
    logger(level, text.c_str());
  }

  // ---- peer connections

  int create_peer(const rtcConfiguration* config) {
    if (config == nullptr) return RTC_ERR_INVALID;
    std::shared_ptr<rtc::Engine> engine;
    {
      std::lock_guard lock(mutex_);
      engine = engine_;
    }
    if (!engine) return RTC_ERR_FAILURE;
    if (const char* refused = unsupported_setting(*config)) {
      log_line(RTC_LOG_WARNING, fmt::format("Unsupported configuration: {}", refused));
      return RTC_ERR_NOT_AVAIL;
    }
    rtc::ApiSettings settings;
    if (config->bindAddress != nullptr) {
      const std::string bind = config->bindAddress;
      settings.ip_filter = [bind](std::string_view address) { return address == bind; };
      settings.include_loopback = is_loopback(bind);
    }
    rtc::PeerConnectionConfig pc_config;
    if (config->iceServersCount < 0 || (config->iceServersCount > 0 && config->iceServers == nullptr))
      return RTC_ERR_INVALID;
    for (int i = 0; i < config->iceServersCount; ++i) {
      if (config->iceServers[i] == nullptr) return RTC_ERR_INVALID;
      pc_config.ice_servers.push_back({{config->iceServers[i]}, {}, {}});
    }
    auto api = engine->create_api(std::move(settings));
    if (!api) return engine_failure("create_api", api.error());
    auto connection = (*api)->create_peer_connection(pc_config);
    if (!connection) return engine_failure("create_peer_connection", connection.error());

    auto entry = std::make_shared<PeerEntry>();
    entry->engine = *connection;
    int id;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
      peers_[id] = entry;
    }
    hook_peer(id, *entry->engine);
    log_line(RTC_LOG_DEBUG, fmt::format("Created peer connection {}", id));
    return id;
  }

  int delete_peer(int id) {
    std::shared_ptr<PeerEntry> entry;
    {
      std::unique_lock lock(mutex_);
      auto it = peers_.find(id);
      if (it == peers_.end()) return RTC_ERR_INVALID;
      entry = std::move(it->second);
      peers_.erase(it);
      wait_not_running(lock, id);
    }
    entry->engine->close();
    log_line(RTC_LOG_DEBUG, fmt::format("Deleted peer connection {}", id));
    return RTC_ERR_SUCCESS;
  }

  void set_user_pointer(int id, void* ptr) {
    std::lock_guard lock(mutex_);
    if (auto it = peers_.find(id); it != peers_.end()) it->second->user = ptr;
    if (auto it = channels_.find(id); it != channels_.end()) it->second->user = ptr;
  }

  template <class Cb>
  int set_peer_callback(int id, Cb PeerEntry::*field, Cb cb) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return RTC_ERR_INVALID;
    (*it->second).*field = cb;
    return RTC_ERR_SUCCESS;
  }

  int set_local_description(int id, const char* type_text) {
    auto entry = peer(id);
    if (!entry) return RTC_ERR_INVALID;
    std::lock_guard negotiation(*entry->negotiation);
    std::string local_type;
    bool remote_offer = false;
    {
      std::lock_guard lock(mutex_);
      local_type = entry->local_type;
      remote_offer = entry->have_remote && entry->remote_is_offer;
    }
    std::string type = type_text ? type_text : (remote_offer ? "answer" : "offer");
    if (type != "offer" && type != "answer")
      return type == "pranswer" || type == "rollback" ? RTC_ERR_NOT_AVAIL : RTC_ERR_INVALID;
    if (type == local_type) return RTC_ERR_SUCCESS;  // already in effect
    if (!local_type.empty()) return RTC_ERR_FAILURE;
    if (type == "answer" && !remote_offer) return RTC_ERR_FAILURE;
    if (type == "offer" && remote_offer) return RTC_ERR_FAILURE;
    return negotiate(id, *entry, type == "offer" ? rtc::SdpType::offer : rtc::SdpType::answer);
  }

  int set_remote_description(int id, const char* sdp, const char* type_text) {
    if (sdp == nullptr) return RTC_ERR_INVALID;
    auto entry = peer(id);
    if (!entry) return RTC_ERR_INVALID;
    std::lock_guard negotiation(*entry->negotiation);
    std::string local_type;
    {
      std::lock_guard lock(mutex_);
      local_type = entry->local_type;
    }
    const std::string type = type_text ? type_text : (local_type == "offer" ? "answer" : "offer");
    if (type != "offer" && type != "answer")
      return type == "pranswer" || type == "rollback" ? RTC_ERR_NOT_AVAIL : RTC_ERR_INVALID;
    const bool offer = type == "offer";
    if (offer == (local_type == "offer") && !local_type.empty()) return RTC_ERR_FAILURE;
    const rtc::SessionDescription description{offer ? rtc::SdpType::offer : rtc::SdpType::answer, sdp};
    auto applied = wait_engine<void>(clock(), [&](rtc::Completion<void> done) {
      entry->engine->set_remote_description(description, std::move(done));
    });
    if (!applied) return engine_failure("set_remote_description", applied.error());
    {
      std::lock_guard lock(mutex_);
      entry->have_remote = true;
      entry->remote_is_offer = offer;
    }
    // A remote offer is answered before this call returns.
    if (offer && local_type.empty()) return negotiate(id, *entry, rtc::SdpType::answer);
    return RTC_ERR_SUCCESS;
  }

  int add_remote_candidate(int id, const char* candidate, const char* mid) {
    if (candidate == nullptr) return RTC_ERR_INVALID;
    auto entry = peer(id);
    if (!entry) return RTC_ERR_INVALID;
    // The engine accepts any text; malformed candidates are refused here.
    if (!is_valid_candidate(candidate)) return RTC_ERR_INVALID;
    {
      std::lock_guard lock(mutex_);
      if (!entry->have_remote) return RTC_ERR_FAILURE;
    }
    std::string_view text = candidate;
    if (text.starts_with("a=")) text.remove_prefix(2);
    rtc::IceCandidateInit init;
    init.candidate = std::string(text);
    if (mid != nullptr) init.sdp_mid = std::string(mid);
    auto added = wait_engine<void>(clock(), [&](rtc::Completion<void> done) {
      entry->engine->add_remote_candidate(std::move(init), std::move(done));
    });
    if (!added) return engine_failure("add_remote_candidate", added.error());
    return RTC_ERR_SUCCESS;
  }

  int get_local_description(int id, char* buffer, int size) {
    auto entry = peer(id);
    if (!entry) return RTC_ERR_INVALID;
    const auto description = entry->engine->local_description();
    if (!description) return RTC_ERR_NOT_AVAIL;
    return copy_out(description->sdp, buffer, size);
  }

  int get_local_description_type(int id, char* buffer, int size) {
    auto entry = peer(id);
    if (!entry) return RTC_ERR_INVALID;
    std::string type;
    {
      std::lock_guard lock(mutex_);
      type = entry->local_type;
    }
    if (type.empty()) return RTC_ERR_NOT_AVAIL;
    return copy_out(type, buffer, size);
  }

  int get_selected_pair(int id, char* local, int local_size, char* remote, int remote_size) {
    auto entry = peer(id);
    if (!entry) return RTC_ERR_INVALID;
    const auto pair = entry->engine->selected_candidates();
    if (!pair) return RTC_ERR_NOT_AVAIL;
    const auto line = [](const rtc::SelectedCandidate& c) {
      std::string protocol = c.protocol;
      for (char& ch : protocol) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return fmt::format("candidate:1 1 {} {} {} {} typ {}", protocol, c.priority, c.address, c.port, c.type);
    };
    const std::string local_text = line(pair->local);
    const std::string remote_text = line(pair->remote);
    const int needed = static_cast<int>(std::max(local_text.size(), remote_text.size()) + 1);
    if (local == nullptr || remote == nullptr) return needed;
    if (local_size < static_cast<int>(local_text.size() + 1) || remote_size < static_cast<int>(remote_text.size() + 1))
      return RTC_ERR_TOO_SMALL;
    std::memcpy(local, local_text.c_str(), local_text.size() + 1);
    std::memcpy(remote, remote_text.c_str(), remote_text.size() + 1);
    return needed;
  }

  // ---- data channels

  int create_channel(int pc, const char* label, const rtcDataChannelInit* init) {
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

  int delete_channel(int id) {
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
    close_engine_channel(*entry->engine, connection.get());
    return RTC_ERR_SUCCESS;
  }

  template <class Cb>
  int set_channel_callback(int id, Cb ChannelEntry::*field, Cb cb) {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return RTC_ERR_INVALID;
    auto& entry = *it->second;
    entry.*field = cb;
    // What happened before the callback was set is reported now, in order.
    if (cb && (entry.open_pending || !entry.pending_messages.empty())) post_locked(id, [this, id] { run_pending(id); });
    return RTC_ERR_SUCCESS;
  }

  int send(int id, const char* data, int size) {
    std::shared_ptr<rtc::DataChannel> channel;
    {
      std::lock_guard lock(mutex_);
      auto it = channels_.find(id);
      if (it == channels_.end()) return RTC_ERR_INVALID;
      channel = it->second->engine;
    }
    if (data == nullptr && size != 0) return RTC_ERR_INVALID;
    const auto sent =
        size >= 0
            ? channel->send(std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)))
            : channel->send_text(data);
    if (!sent) return engine_failure("send", sent.error());
    return RTC_ERR_SUCCESS;
  }

  int get_channel_text(int id, std::string ChannelEntry::*field, char* buffer, int size) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      auto it = channels_.find(id);
      if (it == channels_.end()) return RTC_ERR_INVALID;
      text = (*it->second).*field;
    }
    return copy_out(text, buffer, size);
  }

  bool has_channel(int id) {
    std::lock_guard lock(mutex_);
    return channels_.contains(id);
  }

  int get_reliability(int id, rtcReliability* out) {
    if (out == nullptr) return RTC_ERR_INVALID;
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return RTC_ERR_INVALID;
    *out = it->second->reliability;
    return RTC_ERR_SUCCESS;
  }

  int get_stream(int id) {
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

 private:
  static const char* unsupported_setting(const rtcConfiguration& c) {
    if (c.proxyServer != nullptr) return "proxy server";
    if (c.enableIceTcp) return "ICE over TCP";
    if (c.enableIceUdpMux) return "ICE UDP mux";
    if (c.iceTransportPolicy != RTC_TRANSPORT_POLICY_ALL) return "relay-only transport policy";
    if (c.portRangeBegin != 0 || c.portRangeEnd != 0) return "port range";
    if (c.mtu != 0) return "MTU";
    if (c.maxMessageSize != 0) return "maximum message size";
    if (c.disableAutoNegotiation) return "manual negotiation";
    return nullptr;
  }

  // The engine's transport lines go through the same log callback, at the same level.
  void forward_engine_log(rtc::Engine& engine, rtcLogLevel level) {
    std::optional<rtc::EngineLogLevel> max;
    switch (level) {
      case RTC_LOG_NONE:
        break;
      case RTC_LOG_FATAL:
      case RTC_LOG_ERROR:
        max = rtc::EngineLogLevel::error;
        break;
      case RTC_LOG_WARNING:
        max = rtc::EngineLogLevel::warning;
        break;
      case RTC_LOG_INFO:
        max = rtc::EngineLogLevel::info;
        break;
      case RTC_LOG_DEBUG:
        max = rtc::EngineLogLevel::debug;
        break;
      case RTC_LOG_VERBOSE:
        max = rtc::EngineLogLevel::verbose;
        break;
    }
    if (!max) {
      engine.set_log_handler(std::nullopt, nullptr);
      return;
    }
    engine.set_log_handler(max, [this](rtc::EngineLogLevel engine_level, std::string text) {
      log_line(static_cast<rtcLogLevel>(static_cast<int>(engine_level) + 1), text);
    });
  }

  int engine_failure(std::string_view step, const std::string& error) {
    log_line(RTC_LOG_ERROR, fmt::format("{}: {}", step, error));
    return RTC_ERR_FAILURE;
  }

  std::shared_ptr<platform::Clock> clock() {
    std::lock_guard lock(mutex_);
    return clock_;
  }

  static int copy_out(const std::string& text, char* buffer, int size) {
    const int needed = static_cast<int>(text.size() + 1);
    if (buffer == nullptr || size == 0) return needed;
    if (size < needed) return RTC_ERR_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return needed;
  }

  std::shared_ptr<PeerEntry> peer(int id) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : it->second;
  }

  // Creates and sets one local description; the connection's events held meanwhile follow its callback.
  int negotiate(int id, PeerEntry& entry, rtc::SdpType type) {
    const std::string type_text = type == rtc::SdpType::offer ? "offer" : "answer";
    auto created = wait_engine<rtc::SessionDescription>(clock(), [&](rtc::Completion<rtc::SessionDescription> done) {
      if (type == rtc::SdpType::offer)
        entry.engine->create_offer(std::move(done));
      else
        entry.engine->create_answer(std::move(done));
    });
    if (!created) return engine_failure("create_" + type_text, created.error());
    bool first_gathering;
    {
      std::lock_guard lock(mutex_);
      entry.holding = true;
      first_gathering = !entry.gathering_started;
      entry.gathering_started = true;
    }
    auto applied = wait_engine<void>(
        clock(), [&](rtc::Completion<void> done) { entry.engine->set_local_description(*created, std::move(done)); });
    {
      std::lock_guard lock(mutex_);
      auto held = std::move(entry.held);
      entry.held.clear();
      entry.holding = false;
      if (applied) {
        entry.local_type = type_text;
        if (first_gathering)
          post_locked(id, [this, id] { run_peer(id, &PeerEntry::gathering_cb, RTC_GATHERING_INPROGRESS); });
        post_locked(id, [this, id, sdp = created->sdp, type_text] {
          auto [cb, user] = peer_callback(id, &PeerEntry::description_cb);
          if (cb) cb(id, sdp.c_str(), type_text.c_str(), user);
        });
      }
      for (auto& task : held) post_locked(id, std::move(task));
    }
    // Logged without the table lock, which the log line takes.
    if (!applied) return engine_failure("set_local_description", applied.error());
    return RTC_ERR_SUCCESS;
  }

  // ---- engine events (engine threads: only queue work)

  void hook_peer(int id, rtc::PeerConnection& connection) {
    connection.on_connection_state([this, id](rtc::PeerConnectionState state) {
      if (state == rtc::PeerConnectionState::unspecified) return;
      const auto value = static_cast<rtcState>(static_cast<int>(state) - 1);
      post_peer_event(id, [this, id, value] { run_peer(id, &PeerEntry::state_cb, value); });
    });
    connection.on_ice_connection_state([this, id](rtc::IceConnectionState state) {
      rtcIceState value;
      switch (state) {
        case rtc::IceConnectionState::new_:
          value = RTC_ICE_NEW;
          break;
        case rtc::IceConnectionState::checking:
          value = RTC_ICE_CHECKING;
          break;
        case rtc::IceConnectionState::connected:
          value = RTC_ICE_CONNECTED;
          break;
        case rtc::IceConnectionState::completed:
          value = RTC_ICE_COMPLETED;
          break;
        case rtc::IceConnectionState::failed:
          value = RTC_ICE_FAILED;
          break;
        case rtc::IceConnectionState::disconnected:
          value = RTC_ICE_DISCONNECTED;
          break;
        case rtc::IceConnectionState::closed:
          value = RTC_ICE_CLOSED;
          break;
        default:
          return;
      }
      post_peer_event(id, [this, id, value] { run_peer(id, &PeerEntry::ice_cb, value); });
    });
    connection.on_signaling_state([this, id](rtc::SignalingState state) {
      if (state == rtc::SignalingState::unspecified || state == rtc::SignalingState::closed) return;
      const auto value = static_cast<rtcSignalingState>(static_cast<int>(state) - 1);
      post_peer_event(id, [this, id, value] { run_peer(id, &PeerEntry::signaling_cb, value); });
    });
    connection.on_local_candidate([this, id](std::optional<rtc::IceCandidateInit> candidate) {
      if (!candidate) {
        post_peer_event(id, [this, id] { run_peer(id, &PeerEntry::gathering_cb, RTC_GATHERING_COMPLETE); });
        return;
      }
      post_peer_event(id, [this, id, text = candidate->candidate, mid = candidate->sdp_mid.value_or("0")] {
        auto [cb, user] = peer_callback(id, &PeerEntry::candidate_cb);
        if (cb) cb(id, text.c_str(), mid.c_str(), user);
      });
    });
    connection.on_data_channel([this, id](std::shared_ptr<rtc::DataChannel> channel) { adopt(id, channel); });
  }

  void adopt(int pc, const std::shared_ptr<rtc::DataChannel>& channel) {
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

  void hook_channel(int id, rtc::DataChannel& channel) {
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

  void engine_open(int id) {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end() || it->second->open_seen) return;
    it->second->open_seen = true;
    post_locked(id, [this, id] { run_open(id); });
  }

  // ---- callback thread

  void run_open(int id) {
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

  // Events kept while their callbacks were missing, in their order: the open, then the messages.
  void run_pending(int id) {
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

  void run_message(int id, const std::vector<std::uint8_t>& bytes, bool text) {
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

  void deliver_message(int id, const std::vector<std::uint8_t>& bytes, bool text) {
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

  template <class Cb>
  std::pair<Cb, void*> peer_callback(int id, Cb PeerEntry::*field) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return {nullptr, nullptr};
    return {(*it->second).*field, it->second->user};
  }

  template <class Cb>
  std::pair<Cb, void*> channel_callback(int id, Cb ChannelEntry::*field) {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return {nullptr, nullptr};
    return {(*it->second).*field, it->second->user};
  }

  template <class Cb, class Value>
  void run_peer(int id, Cb PeerEntry::*field, Value value) {
    auto [cb, user] = peer_callback(id, field);
    if (cb) cb(id, value, user);
  }

  void post_peer_event(int id, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    if (it->second->holding) {
      it->second->held.push_back(std::move(task));
      return;
    }
    post_locked(id, std::move(task));
  }

  void post(int id, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    post_locked(id, std::move(task));
  }

  void post_locked(int id, std::function<void()> task) {
    if (!peers_.contains(id) && !channels_.contains(id)) return;
    queue_.emplace_back(id, std::move(task));
    work_.notify_one();
  }

  void run_callbacks() {
    t_on_callback_thread = true;
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [id, task] = std::move(queue_.front());
      queue_.pop_front();
      if (!peers_.contains(id) && !channels_.contains(id)) continue;
      running_ = id;
      lock.unlock();
      task();
      lock.lock();
      running_ = 0;
      idle_.notify_all();
    }
  }

  // After an object left the table, waits for its callback running on the callback thread. On that thread itself
  // nothing else runs, so a callback deleting any object never waits.
  void wait_not_running(std::unique_lock<std::mutex>& lock, int id) {
    if (t_on_callback_thread) return;
    idle_.wait(lock, [&] { return running_ != id; });
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::shared_ptr<rtc::Engine> engine_;
  std::shared_ptr<platform::Clock> clock_;  // the engine waits' deadline; none without one
  NamedThread thread_;
  bool stopping_ = false;
  std::deque<std::pair<int, std::function<void()>>> queue_;
  int running_ = 0;
  int next_id_ = 1;  // shared by connections and channels, never reused
  std::map<int, std::shared_ptr<PeerEntry>> peers_;
  std::map<int, std::shared_ptr<ChannelEntry>> channels_;
  rtcLogLevel log_level_ = RTC_LOG_NONE;
  rtcLogCallbackFunc logger_ = nullptr;
};

Library& library() {
  static Library* instance = new Library();  // lives for the process: callbacks may still reach it at exit
  return *instance;
}

Status start(std::shared_ptr<platform::webrtc::Engine> engine, std::shared_ptr<platform::Clock> clock) {
  return library().start(std::move(engine), std::move(clock));
}
void stop() { library().stop(); }

}  // namespace tovanta::datachannel::library

// ---- the C API

namespace tovanta::datachannel::library {
namespace {

constexpr std::string_view kLogTarget = "Tovanta::datachannel::library";

std::atomic<EntryProbe> g_entry_probe{nullptr};

// Nothing thrown inside may cross into the caller's C frames (the lanes' own threads): an invalid argument is
// answered RTC_ERR_INVALID, anything else RTC_ERR_FAILURE, and both are logged.
template <typename Body>
int guarded(const char* entry, Body&& body) noexcept {
  const auto failed = [entry](int code, const char* what) {
    try {
      log::warn(kLogTarget, "{} failed: {}", entry, what);
      library().log_line(RTC_LOG_ERROR, fmt::format("{} failed: {}", entry, what));
    } catch (...) {  // the answer matters more than its log line
    }
    return code;
  };
  t_last_call_timed_out = false;
  try {
    if (const auto probe = g_entry_probe.load()) probe(entry);
    return body();
  } catch (const std::invalid_argument& error) {
    return failed(RTC_ERR_INVALID, error.what());
  } catch (const std::exception& error) {
    return failed(RTC_ERR_FAILURE, error.what());
  } catch (...) {
    return failed(RTC_ERR_FAILURE, "unknown exception");
  }
}

}  // namespace

void set_entry_probe(EntryProbe probe) { g_entry_probe.store(probe); }

bool last_call_timed_out() { return t_last_call_timed_out; }

}  // namespace tovanta::datachannel::library

using tovanta::datachannel::library::ChannelEntry;
using tovanta::datachannel::library::guarded;
using tovanta::datachannel::library::library;
using tovanta::datachannel::library::PeerEntry;

extern "C" {

void rtcInitLogger(rtcLogLevel level, rtcLogCallbackFunc cb) {
  guarded("rtcInitLogger", [&] {
    library().init_logger(level, cb);
    return RTC_ERR_SUCCESS;
  });
}
int rtcSetSctpSettings(const rtcSctpSettings*) {
  return guarded("rtcSetSctpSettings", [&] {
    // The transport below takes no SCTP tuning; the caller keeps the defaults.
    library().log_line(RTC_LOG_WARNING, "SCTP settings are not available");
    return RTC_ERR_NOT_AVAIL;
  });
}
int rtcCreatePeerConnection(const rtcConfiguration* config) {
  return guarded("rtcCreatePeerConnection", [&] { return library().create_peer(config); });
}
int rtcDeletePeerConnection(int pc) {
  return guarded("rtcDeletePeerConnection", [&] { return library().delete_peer(pc); });
}
void rtcSetUserPointer(int id, void* ptr) {
  guarded("rtcSetUserPointer", [&] {
    library().set_user_pointer(id, ptr);
    return RTC_ERR_SUCCESS;
  });
}
int rtcSetLocalDescriptionCallback(int pc, rtcDescriptionCallbackFunc cb) {
  return guarded("rtcSetLocalDescriptionCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::description_cb, cb); });
}
int rtcSetLocalCandidateCallback(int pc, rtcCandidateCallbackFunc cb) {
  return guarded("rtcSetLocalCandidateCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::candidate_cb, cb); });
}
int rtcSetStateChangeCallback(int pc, rtcStateChangeCallbackFunc cb) {
  return guarded("rtcSetStateChangeCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::state_cb, cb); });
}
int rtcSetGatheringStateChangeCallback(int pc, rtcGatheringStateCallbackFunc cb) {
  return guarded("rtcSetGatheringStateChangeCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::gathering_cb, cb); });
}
int rtcSetSignalingStateChangeCallback(int pc, rtcSignalingStateCallbackFunc cb) {
  return guarded("rtcSetSignalingStateChangeCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::signaling_cb, cb); });
}
int rtcSetIceStateChangeCallback(int pc, rtcIceStateChangeCallbackFunc cb) {
  return guarded("rtcSetIceStateChangeCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::ice_cb, cb); });
}
int rtcSetDataChannelCallback(int pc, rtcDataChannelCallbackFunc cb) {
  return guarded("rtcSetDataChannelCallback",
                 [&] { return library().set_peer_callback(pc, &PeerEntry::channel_cb, cb); });
}
int rtcSetLocalDescription(int pc, const char* type) {
  return guarded("rtcSetLocalDescription", [&] { return library().set_local_description(pc, type); });
}
int rtcSetRemoteDescription(int pc, const char* sdp, const char* type) {
  return guarded("rtcSetRemoteDescription", [&] { return library().set_remote_description(pc, sdp, type); });
}
int rtcAddRemoteCandidate(int pc, const char* cand, const char* mid) {
  return guarded("rtcAddRemoteCandidate", [&] { return library().add_remote_candidate(pc, cand, mid); });
}
int rtcGetLocalDescription(int pc, char* buffer, int size) {
  return guarded("rtcGetLocalDescription", [&] { return library().get_local_description(pc, buffer, size); });
}
int rtcGetLocalDescriptionType(int pc, char* buffer, int size) {
  return guarded("rtcGetLocalDescriptionType", [&] { return library().get_local_description_type(pc, buffer, size); });
}
int rtcGetSelectedCandidatePair(int pc, char* local, int localSize, char* remote, int remoteSize) {
  return guarded("rtcGetSelectedCandidatePair",
                 [&] { return library().get_selected_pair(pc, local, localSize, remote, remoteSize); });
}
int rtcCreateDataChannelEx(int pc, const char* label, const rtcDataChannelInit* init) {
  return guarded("rtcCreateDataChannelEx", [&] { return library().create_channel(pc, label, init); });
}
int rtcDeleteDataChannel(int dc) {
  return guarded("rtcDeleteDataChannel", [&] { return library().delete_channel(dc); });
}
int rtcSetOpenCallback(int id, rtcOpenCallbackFunc cb) {
  return guarded("rtcSetOpenCallback", [&] { return library().set_channel_callback(id, &ChannelEntry::open_cb, cb); });
}
int rtcSetClosedCallback(int id, rtcClosedCallbackFunc cb) {
  return guarded("rtcSetClosedCallback",
                 [&] { return library().set_channel_callback(id, &ChannelEntry::closed_cb, cb); });
}
int rtcSetErrorCallback(int id, rtcErrorCallbackFunc cb) {
  return guarded("rtcSetErrorCallback",
                 [&] { return library().set_channel_callback(id, &ChannelEntry::error_cb, cb); });
}
int rtcSetMessageCallback(int id, rtcMessageCallbackFunc cb) {
  return guarded("rtcSetMessageCallback",
                 [&] { return library().set_channel_callback(id, &ChannelEntry::message_cb, cb); });
}
int rtcSetBufferedAmountLowCallback(int id, rtcBufferedAmountLowCallbackFunc) {
  return guarded("rtcSetBufferedAmountLowCallback", [&] {
    // Buffered-amount and available events are not produced; the registration only checks the id.
    return library().has_channel(id) ? RTC_ERR_SUCCESS : RTC_ERR_INVALID;
  });
}
int rtcSetAvailableCallback(int id, rtcAvailableCallbackFunc) {
  return guarded("rtcSetAvailableCallback",
                 [&] { return library().has_channel(id) ? RTC_ERR_SUCCESS : RTC_ERR_INVALID; });
}
int rtcSendMessage(int id, const char* data, int size) {
  return guarded("rtcSendMessage", [&] { return library().send(id, data, size); });
}
int rtcGetDataChannelLabel(int dc, char* buffer, int size) {
  return guarded("rtcGetDataChannelLabel",
                 [&] { return library().get_channel_text(dc, &ChannelEntry::label, buffer, size); });
}
int rtcGetDataChannelProtocol(int dc, char* buffer, int size) {
  return guarded("rtcGetDataChannelProtocol",
                 [&] { return library().get_channel_text(dc, &ChannelEntry::protocol, buffer, size); });
}
int rtcGetDataChannelReliability(int dc, rtcReliability* reliability) {
  return guarded("rtcGetDataChannelReliability", [&] { return library().get_reliability(dc, reliability); });
}
int rtcGetDataChannelStream(int dc) {
  return guarded("rtcGetDataChannelStream", [&] { return library().get_stream(dc); });
}

}  // extern "C"
