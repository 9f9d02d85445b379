#pragma once
// The data-channel library's object table and callback thread, shared by the translation units that implement it:
// life cycle, logging and the callback thread (library.cpp), peer connections (library_peers.cpp), data channels
// (library_channels.cpp) and the C functions (library_c_api.cpp). Not for use outside this library.
//
// Locking: one mutex guards the table and the callback queue. It is never held while calling the engine or a user
// callback, so engine handlers (which only queue work) can run inside any engine call.
//
// Threads: the C API's callers (never an engine thread) enter through the public members; engine threads only queue
// work (hook_peer, hook_channel); user callbacks run on the callback thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/thread.h"
#include "datachannel/library/rtc.h"
#include "platform/clock.h"
#include "platform/webrtc.h"

namespace tovanta::datachannel::library {

namespace rtc = platform::webrtc;

// Whether the calling thread is the callback thread.
extern thread_local bool t_on_callback_thread;
// Whether the calling thread's last C function gave up waiting for the engine (last_call_timed_out()).
extern thread_local bool t_last_call_timed_out;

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
  // When a channel of this connection last closed with the peer's answer; deleting the connection waits until
  // kPeerCloseLinger after it (see delete_peer). Written and read under the table lock.
  std::optional<std::chrono::steady_clock::time_point> channel_answered_at;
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

class Library {
 public:
  // ---- life cycle
  Status start(std::shared_ptr<rtc::Engine> engine, std::shared_ptr<platform::Clock> clock);
  void stop();

  // ---- logging
  void init_logger(rtcLogLevel level, rtcLogCallbackFunc cb);
  void log_line(rtcLogLevel level, const std::string& text);

  // ---- peer connections
  int create_peer(const rtcConfiguration* config);
  int delete_peer(int id);
  void set_user_pointer(int id, void* ptr);

  template <class Cb>
  int set_peer_callback(int id, Cb PeerEntry::*field, Cb cb) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return RTC_ERR_INVALID;
    (*it->second).*field = cb;
    return RTC_ERR_SUCCESS;
  }
  int set_local_description(int id, const char* type_text);
  int set_remote_description(int id, const char* sdp, const char* type_text);
  int add_remote_candidate(int id, const char* candidate, const char* mid);
  int get_local_description(int id, char* buffer, int size);
  int get_local_description_type(int id, char* buffer, int size);
  int get_selected_pair(int id, char* local, int local_size, char* remote, int remote_size);

  // ---- data channels
  int create_channel(int pc, const char* label, const rtcDataChannelInit* init);
  int delete_channel(int id);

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
  int send(int id, const char* data, int size);
  int get_channel_text(int id, std::string ChannelEntry::*field, char* buffer, int size);
  bool has_channel(int id);
  int get_reliability(int id, rtcReliability* out);
  int get_stream(int id);

 private:
  static const char* unsupported_setting(const rtcConfiguration& c);

  // The engine's transport lines go through the same log callback, at the same level.
  void forward_engine_log(rtc::Engine& engine, rtcLogLevel level);
  int engine_failure(std::string_view step, const std::string& error);
  std::shared_ptr<platform::Clock> clock();
  static int copy_out(const std::string& text, char* buffer, int size);
  std::shared_ptr<PeerEntry> peer(int id);

  // Creates and sets one local description; the connection's events held meanwhile follow its callback.
  int negotiate(int id, PeerEntry& entry, rtc::SdpType type);

  // ---- engine events (engine threads: only queue work)
  void hook_peer(int id, rtc::PeerConnection& connection);
  void adopt(int pc, const std::shared_ptr<rtc::DataChannel>& channel);
  void hook_channel(int id, rtc::DataChannel& channel);
  void engine_open(int id);

  // ---- callback thread
  void run_open(int id);

  // Events kept while their callbacks were missing, in their order: the open, then the messages.
  void run_pending(int id);
  void run_message(int id, const std::vector<std::uint8_t>& bytes, bool text);
  void deliver_message(int id, const std::vector<std::uint8_t>& bytes, bool text);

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
  void post_peer_event(int id, std::function<void()> task);
  void post(int id, std::function<void()> task);
  void post_locked(int id, std::function<void()> task);
  void run_callbacks();

  // After an object left the table, waits for its callback running on the callback thread. On that thread itself
  // nothing else runs, so a callback deleting any object never waits.
  void wait_not_running(std::unique_lock<std::mutex>& lock, int id);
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

// The process's one library.
Library& library();

}  // namespace tovanta::datachannel::library
