// The library's peer connections: creation from the C configuration, descriptions and candidates, and the
// engine's connection events queued for the callback thread.

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "datachannel/library/candidate_syntax.h"
#include "datachannel/library/library.h"
#include "datachannel/library/library_internal.h"

namespace tovanta::datachannel::library {

namespace {

// Engine operations complete on engine threads; the C API's caller (never an engine thread) waits for them, at
// most kEngineAnswerDeadline on the library's clock: an engine that never answers costs its caller a time-out, not
// its thread. An answer after the deadline is dropped.
constexpr std::string_view kEngineTimeout = "no answer from the WebRTC engine within 10 s";
// How long a connection stays up after one of its channels closed with the peer's answer (see delete_peer).
constexpr auto kPeerCloseLinger = std::chrono::milliseconds(500);

// Turns an engine call that answers through a completion into one that returns its result. The
// completion and a deadline timer race to settle one promise while the caller blocks on its
// future. With a null clock there is no timer, so the wait has no limit.
template <class T>
Result<T> wait_engine(const std::shared_ptr<platform::Clock>& clock,
                      const std::function<void(rtc::Completion<T>)>& start) {
  struct Wait {
    std::promise<Result<T>> promise;
    std::atomic<bool> settled{false};
    void settle(Result<T> result) {
      // The first to arrive sets the promise and a later one does nothing, since a second
      // set_value would throw. The shared_ptr in each lambda keeps Wait alive for an answer that
      // comes after the function has returned.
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
  // A time-out is known by its text alone, so no other engine error may use the same wording.
  if (!result && result.error() == kEngineTimeout) t_last_call_timed_out = true;
  return result;
}

bool is_loopback(std::string_view address) { return address.starts_with("127.") || address == "::1"; }

}  // namespace

// Refuses a bad or unsupported configuration, then builds an engine API object and a connection
// from it. The table is touched last, so a call that fails leaves no entry behind.
int Library::create_peer(const rtcConfiguration* config) {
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
    // Copied because the filter outlives this call and the caller's string may not. The filter
    // compares text exactly, so another spelling of the same address doesn't match.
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
    // Filed before hook_peer installs the handlers, so an event that comes at once finds its id in
    // the table.
    std::lock_guard lock(mutex_);
    id = next_id_++;
    peers_[id] = entry;
  }
  hook_peer(id, *entry->engine);
  log_line(RTC_LOG_DEBUG, fmt::format("Created peer connection {}", id));
  return id;
}

// Takes the entry out of the table first, so later calls with this id get RTC_ERR_INVALID. The
// linger and the engine's close come afterwards, without the table lock.
int Library::delete_peer(int id) {
  std::shared_ptr<PeerEntry> entry;
  {
    std::unique_lock lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return RTC_ERR_INVALID;
    entry = std::move(it->second);
    peers_.erase(it);
    wait_not_running(lock, id);
  }
  // The peer's answer to a channel's close is its own stream reset, which this side still has to acknowledge; torn
  // down at once, the acknowledgement can be lost and the peer's channel stays "closing" until its transport times out.
  if (entry->channel_answered_at) std::this_thread::sleep_until(*entry->channel_answered_at + kPeerCloseLinger);
  entry->engine->close();
  log_line(RTC_LOG_DEBUG, fmt::format("Deleted peer connection {}", id));
  return RTC_ERR_SUCCESS;
}

void Library::set_user_pointer(int id, void* ptr) {
  std::lock_guard lock(mutex_);
  if (auto it = peers_.find(id); it != peers_.end()) it->second->user = ptr;
  if (auto it = channels_.find(id); it != channels_.end()) it->second->user = ptr;
}

// Makes an offer, or answers a remote one. A connection gets one local description here: asking
// again for the same type succeeds without work, and the other type is refused.
int Library::set_local_description(int id, const char* type_text) {
  auto entry = peer(id);
  if (!entry) return RTC_ERR_INVALID;
  // Held through the engine waits too, so two descriptions of one connection are never negotiated
  // at once. The table lock is taken just for short reads inside it.
  std::lock_guard negotiation(*entry->negotiation);
  std::string local_type;
  bool remote_offer = false;
  {
    std::lock_guard lock(mutex_);
    local_type = entry->local_type;
    remote_offer = entry->have_remote && entry->remote_is_offer;
  }
  // A null type follows the state: "answer" after a remote offer, otherwise "offer". Once
  // set_remote_description has answered by itself, null becomes "answer", equals local_type and
  // returns success.
  std::string type = type_text ? type_text : (remote_offer ? "answer" : "offer");
  if (type != "offer" && type != "answer")
    return type == "pranswer" || type == "rollback" ? RTC_ERR_NOT_AVAIL : RTC_ERR_INVALID;
  if (type == local_type) return RTC_ERR_SUCCESS;  // already in effect
  if (!local_type.empty()) return RTC_ERR_FAILURE;
  if (type == "answer" && !remote_offer) return RTC_ERR_FAILURE;
  if (type == "offer" && remote_offer) return RTC_ERR_FAILURE;
  return negotiate(id, *entry, type == "offer" ? rtc::SdpType::offer : rtc::SdpType::answer);
}

// Applies the peer's description, records it, and answers an offer if there is no local
// description yet. The record is written only after the engine has accepted the description. If
// the automatic answer fails, the recorded offer stays, and set_local_description can try again.
int Library::set_remote_description(int id, const char* sdp, const char* type_text) {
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
  // Refuses two descriptions of the same kind: a remote "offer" against a local "offer" compares
  // true with true, and "answer" against "answer" compares false with false. The test for an empty
  // type keeps a missing local description from counting as an answer.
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

// A candidate that arrives before the remote description gets RTC_ERR_FAILURE and is not kept, so
// the caller has to send it again later.
int Library::add_remote_candidate(int id, const char* candidate, const char* mid) {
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
  // The engine gets the text without the SDP line prefix: "a=candidate:1" becomes "candidate:1".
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

// The text comes from the engine, while get_local_description_type reads local_type, which
// negotiate sets after the engine has applied the description.
int Library::get_local_description(int id, char* buffer, int size) {
  auto entry = peer(id);
  if (!entry) return RTC_ERR_INVALID;
  const auto description = entry->engine->local_description();
  if (!description) return RTC_ERR_NOT_AVAIL;
  return copy_out(description->sdp, buffer, size);
}

int Library::get_local_description_type(int id, char* buffer, int size) {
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

// Writes both candidates as text or, if either buffer is null, gives one size that fits both: with
// 40 and 52 characters it is 53, counting the NUL. Nothing is written unless both texts fit.
int Library::get_selected_pair(int id, char* local, int local_size, char* remote, int remote_size) {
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

// Names the first of these settings that is in use, or gives null; create_peer then refuses the
// whole configuration.
const char* Library::unsupported_setting(const rtcConfiguration& c) {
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

// Returns an owning copy, so a caller can go on using the entry after the lock is released, even
// while delete_peer removes it from the table.
std::shared_ptr<PeerEntry> Library::peer(int id) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second;
}

// Creates a description, applies it and queues the callbacks it causes. The caller must hold
// entry.negotiation. A failure leaves local_type empty, so the negotiation can be tried again.
int Library::negotiate(int id, PeerEntry& entry, rtc::SdpType type) {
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
    // Applying the description can bring candidate events before the description callback is
    // queued. Tasks that collect in entry.held meanwhile are queued after it, so the application
    // doesn't see a candidate before its description.
    entry.holding = true;
    first_gathering = !entry.gathering_started;
    entry.gathering_started = true;
  }
  auto applied = wait_engine<void>(
      clock(), [&](rtc::Completion<void> done) { entry.engine->set_local_description(*created, std::move(done)); });
  {
    std::lock_guard lock(mutex_);
    // Queued in one stretch under the lock: gathering in progress, then the description, then the
    // held events in their own order. After a failure the held events are still queued.
    auto held = std::move(entry.held);
    entry.held.clear();
    entry.holding = false;
    if (applied) {
      entry.local_type = type_text;
      if (first_gathering)
        post_locked(id, [this, id] { run_peer(id, &PeerEntry::gathering_cb, RTC_GATHERING_INPROGRESS); });
      post_locked(id, [this, id, sdp = created->sdp, type_text] {
        // Looked up when the task runs, not when it is queued, so a callback set in between is the
        // one called.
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

// Turns the engine's events into queued tasks, so application callbacks don't run on engine
// threads. The handlers capture the id and not the entry: the entry holds the connection, and a
// captured entry would make the two keep each other alive.
void Library::hook_peer(int id, rtc::PeerConnection& connection) {
  connection.on_connection_state([this, id](rtc::PeerConnectionState state) {
    if (state == rtc::PeerConnectionState::unspecified) return;
    // With the unspecified state dropped, the numbers move down by one: 1 becomes RTC_NEW (0) and
    // 3 becomes RTC_CONNECTED (2).
    const auto value = static_cast<rtcState>(static_cast<int>(state) - 1);
    post_peer_event(id, [this, id, value] { run_peer(id, &PeerEntry::state_cb, value); });
  });
  connection.on_ice_connection_state([this, id](rtc::IceConnectionState state) {
    rtcIceState value;
    // Mapped name by name, so the two enums need not number their states alike; a state without a
    // counterpart is dropped.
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
    // rtcSignalingState has no closed value, so that state is not reported.
    if (state == rtc::SignalingState::unspecified || state == rtc::SignalingState::closed) return;
    const auto value = static_cast<rtcSignalingState>(static_cast<int>(state) - 1);
    post_peer_event(id, [this, id, value] { run_peer(id, &PeerEntry::signaling_cb, value); });
  });
  connection.on_local_candidate([this, id](std::optional<rtc::IceCandidateInit> candidate) {
    // An empty candidate marks the end of gathering. It takes the same queue as the candidates, so
    // completion is reported after them.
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

}  // namespace tovanta::datachannel::library
