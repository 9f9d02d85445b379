/*
 * Plays the part of libdatachannel's C API without a network. Calls from the code under test are
 * logged through record(), which also lets a test script their return codes, while texts, pairs
 * and channel properties come from maps the test fills. Callbacks and user pointers are stored per
 * id, and the fire_* methods invoke them from another thread. One mutex guards this state; it is
 * released before record() is called, since record() locks it itself, and before any callback
 * runs.
 */
#include "fakes/fake_rtc_api.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tovanta::fakes {

namespace {
// Keeps a null argument distinguishable from an empty text in the call log.
std::string text_or_null(const char* text) { return text ? std::string(text) : std::string("<null>"); }
}  // namespace

// ---- scripting

void FakeRtcApi::script(const std::string& function, std::optional<int> code) {
  std::lock_guard lock(mutex_);
  // The code replaces the normal result of every later call to that function, not just the next
  // one, until nullopt removes it.
  if (code)
    codes_[function] = *code;
  else
    codes_.erase(function);
}

// The bytes are handed out exactly as given, with no terminator added, so a test that needs one
// must include it. Without an entry for this getter and id, the read reports RTC_ERR_NOT_AVAIL.
void FakeRtcApi::set_text(const std::string& getter, int id, std::string bytes) {
  std::lock_guard lock(mutex_);
  texts_[{getter, id}] = std::move(bytes);
}

void FakeRtcApi::set_pair(int pc, std::string local, std::string remote) {
  std::lock_guard lock(mutex_);
  pairs_[pc] = {std::move(local), std::move(remote)};
}

void FakeRtcApi::set_reliability(int dc, rtcReliability reliability) {
  std::lock_guard lock(mutex_);
  reliabilities_[dc] = reliability;
}

void FakeRtcApi::set_stream(int dc, int stream) {
  std::lock_guard lock(mutex_);
  streams_[dc] = stream;
}

std::vector<RtcCall> FakeRtcApi::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeRtcApi::call_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.function);
  return names;
}

void FakeRtcApi::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<rtcLogLevel> FakeRtcApi::logger_level() const {
  std::lock_guard lock(mutex_);
  return logger_level_;
}

// The ice_servers and bind_address members are copies, but record is a plain struct copy whose
// pointers still refer to the caller's memory. Prefer the copies once the create call has
// returned.
FakeRtcApi::ConfigSeen FakeRtcApi::last_config() const {
  std::lock_guard lock(mutex_);
  return last_config_;
}

// The protocol pointer is null here; last_init_protocol() has its text.
rtcDataChannelInit FakeRtcApi::last_init() const {
  std::lock_guard lock(mutex_);
  return last_init_;
}

std::optional<std::string> FakeRtcApi::last_init_protocol() const {
  std::lock_guard lock(mutex_);
  return last_init_protocol_;
}

std::vector<std::vector<char>> FakeRtcApi::sent(int id) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(id);
  return it == sent_.end() ? std::vector<std::vector<char>>{} : it->second;
}

// Every faked API call passes through here. It logs the call first, so failing calls are logged
// too, then returns the scripted code if there is one and otherwise the fallback worked out by the
// caller. The caller must not hold mutex_.
int FakeRtcApi::record(const std::string& function, std::vector<std::string> args, int fallback) {
  std::lock_guard lock(mutex_);
  calls_.push_back({function, std::move(args)});
  auto it = codes_.find(function);
  return it == codes_.end() ? fallback : it->second;
}

// Returns a copy, so a callback runs without mutex_ held and may call back into the fake, even to
// delete its own id. An unknown id gives an empty set, which makes the fire_* methods do nothing.
FakeRtcApi::Callbacks FakeRtcApi::callbacks_of(int id) const {
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(id);
  return it == callbacks_.end() ? Callbacks{} : it->second;
}

template <class F>
void FakeRtcApi::on_own_thread(F&& call) {
  // The callback arrives on a thread other than the test's, as it does with the real library. The
  // join makes each fire_* call return only after the callback has finished, which keeps the
  // captured references valid. A caller holding a lock that the callback needs would deadlock.
  std::thread thread(std::forward<F>(call));
  thread.join();
}

void FakeRtcApi::fire_local_description(int pc, const char* sdp, const char* type) {
  const auto cb = callbacks_of(pc);
  if (cb.description) on_own_thread([&] { cb.description(pc, sdp, type, cb.user); });
}
void FakeRtcApi::fire_local_candidate(int pc, const char* candidate, const char* mid) {
  const auto cb = callbacks_of(pc);
  if (cb.candidate) on_own_thread([&] { cb.candidate(pc, candidate, mid, cb.user); });
}
void FakeRtcApi::fire_state(int pc, int state) {
  const auto cb = callbacks_of(pc);
  if (cb.state) on_own_thread([&] { cb.state(pc, static_cast<rtcState>(state), cb.user); });
}
void FakeRtcApi::fire_gathering_state(int pc, int state) {
  const auto cb = callbacks_of(pc);
  if (cb.gathering) on_own_thread([&] { cb.gathering(pc, static_cast<rtcGatheringState>(state), cb.user); });
}
void FakeRtcApi::fire_signaling_state(int pc, int state) {
  const auto cb = callbacks_of(pc);
  if (cb.signaling) on_own_thread([&] { cb.signaling(pc, static_cast<rtcSignalingState>(state), cb.user); });
}
void FakeRtcApi::fire_ice_state(int pc, int state) {
  const auto cb = callbacks_of(pc);
  if (cb.ice) on_own_thread([&] { cb.ice(pc, static_cast<rtcIceState>(state), cb.user); });
}
// Only announces the channel: dc is passed on as given and next_id_ does not move. Choose an id
// that a later create call will not hand out, or the two will share callbacks.
void FakeRtcApi::fire_data_channel(int pc, int dc) {
  const auto cb = callbacks_of(pc);
  if (cb.channel) on_own_thread([&] { cb.channel(pc, dc, cb.user); });
}
void FakeRtcApi::fire_open(int dc) {
  const auto cb = callbacks_of(dc);
  if (cb.open) on_own_thread([&] { cb.open(dc, cb.user); });
}
void FakeRtcApi::fire_closed(int dc) {
  const auto cb = callbacks_of(dc);
  if (cb.closed) on_own_thread([&] { cb.closed(dc, cb.user); });
}
void FakeRtcApi::fire_error(int dc, const char* error) {
  const auto cb = callbacks_of(dc);
  if (cb.error) on_own_thread([&] { cb.error(dc, error, cb.user); });
}
// The size is passed through unchanged; libdatachannel uses a negative size for null-terminated
// text.
void FakeRtcApi::fire_message(int dc, const char* data, int size) {
  const auto cb = callbacks_of(dc);
  if (cb.message) on_own_thread([&] { cb.message(dc, data, size, cb.user); });
}
void FakeRtcApi::fire_log(rtcLogLevel level, const char* message) {
  // The logger is global, not tied to an id, so it is copied under the lock on its own instead of
  // through callbacks_of().
  rtcLogCallbackFunc logger;
  {
    std::lock_guard lock(mutex_);
    logger = logger_;
  }
  if (logger) on_own_thread([&] { logger(level, message); });
}

// ---- the C API

void FakeRtcApi::init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) {
  // This call returns nothing, so a scripted code has no effect and the logger is stored
  // regardless.
  record("rtcInitLogger", {std::to_string(level)}, 0);
  std::lock_guard lock(mutex_);
  logger_level_ = level;
  logger_ = cb;
}

int FakeRtcApi::set_sctp_settings(const rtcSctpSettings* s) {
  // The settings are logged by position, so reordering this list would break tests that compare
  // the arguments.
  return record("rtcSetSctpSettings",
                {std::to_string(s->recvBufferSize), std::to_string(s->sendBufferSize),
                 std::to_string(s->maxChunksOnQueue), std::to_string(s->initialCongestionWindow),
                 std::to_string(s->maxBurst), std::to_string(s->congestionControlModule),
                 std::to_string(s->delayedSackTimeMs), std::to_string(s->minRetransmitTimeoutMs),
                 std::to_string(s->maxRetransmitTimeoutMs), std::to_string(s->initialRetransmitTimeoutMs),
                 std::to_string(s->maxRetransmitAttempts), std::to_string(s->heartbeatIntervalMs)},
                0);
}

// The new id is next_id_ unless a code is scripted, and a scripted non-negative code becomes the
// id itself.
int FakeRtcApi::create_peer_connection(const rtcConfiguration* config) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_;
    // The configuration is captured before the result is known, so a test can inspect it even when
    // creation is scripted to fail.
    last_config_ = {};
    for (int i = 0; i < config->iceServersCount; ++i) last_config_.ice_servers.emplace_back(config->iceServers[i]);
    if (config->bindAddress) last_config_.bind_address = config->bindAddress;
    last_config_.record = *config;
  }
  const int code = record("rtcCreatePeerConnection", {}, id);
  if (code >= 0) {
    std::lock_guard lock(mutex_);
    // Keeps later ids above any scripted one without ever going back: with next_id_ at 5, a
    // scripted 9 moves it to 10, while a scripted 3 leaves it at 5.
    next_id_ = std::max(next_id_, code + 1);
  }
  return code;
}

int FakeRtcApi::delete_peer_connection(int pc) {
  // The callbacks and user pointer are dropped whatever the code is, so firing events for this id
  // afterwards does nothing.
  const int code = record("rtcDeletePeerConnection", {std::to_string(pc)}, 0);
  std::lock_guard lock(mutex_);
  callbacks_.erase(pc);
  return code;
}

void FakeRtcApi::set_user_pointer(int id, void* ptr) {
  record("rtcSetUserPointer", {std::to_string(id)}, 0);
  std::lock_guard lock(mutex_);
  // Stored beside the callbacks and read when an event fires, so it may be set before or after
  // them.
  callbacks_[id].user = ptr;
}

// Defines one callback setter: it logs the call under the C function's name and stores cb in the
// given field of the id's record. A scripted negative code leaves the earlier callback in place,
// and a null cb switches the event off.
#define FAKE_RTC_SET_CALLBACK(method, name, field, type)    \
  int FakeRtcApi::method(int id, type cb) {                 \
    const int code = record(name, {std::to_string(id)}, 0); \
    if (code >= 0) {                                        \
      std::lock_guard lock(mutex_);                         \
      callbacks_[id].field = cb;                            \
    }                                                       \
    return code;                                            \
  }
FAKE_RTC_SET_CALLBACK(set_local_description_callback, "rtcSetLocalDescriptionCallback", description,
                      rtcDescriptionCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_local_candidate_callback, "rtcSetLocalCandidateCallback", candidate, rtcCandidateCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_state_change_callback, "rtcSetStateChangeCallback", state, rtcStateChangeCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_gathering_state_change_callback, "rtcSetGatheringStateChangeCallback", gathering,
                      rtcGatheringStateCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_signaling_state_change_callback, "rtcSetSignalingStateChangeCallback", signaling,
                      rtcSignalingStateCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_ice_state_change_callback, "rtcSetIceStateChangeCallback", ice, rtcIceStateChangeCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_data_channel_callback, "rtcSetDataChannelCallback", channel, rtcDataChannelCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_open_callback, "rtcSetOpenCallback", open, rtcOpenCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_closed_callback, "rtcSetClosedCallback", closed, rtcClosedCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_error_callback, "rtcSetErrorCallback", error, rtcErrorCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_message_callback, "rtcSetMessageCallback", message, rtcMessageCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_buffered_amount_low_callback, "rtcSetBufferedAmountLowCallback", low,
                      rtcBufferedAmountLowCallbackFunc)
FAKE_RTC_SET_CALLBACK(set_available_callback, "rtcSetAvailableCallback", available, rtcAvailableCallbackFunc)
#undef FAKE_RTC_SET_CALLBACK

int FakeRtcApi::set_local_description(int pc, const char* type) {
  return record("rtcSetLocalDescription", {std::to_string(pc), text_or_null(type)}, 0);
}

int FakeRtcApi::set_remote_description(int pc, const char* sdp, const char* type) {
  return record("rtcSetRemoteDescription", {std::to_string(pc), text_or_null(sdp), text_or_null(type)}, 0);
}

int FakeRtcApi::add_remote_candidate(int pc, const char* cand, const char* mid) {
  return record("rtcAddRemoteCandidate", {std::to_string(pc), text_or_null(cand), text_or_null(mid)}, 0);
}

// Serves the getters that are called twice, first with a null buffer for the length and then with
// a real one. For a 5-byte text the null buffer gives 5, a buffer of 4 gives RTC_ERR_TOO_SMALL,
// and a buffer of 5 is filled and gives 5. Both calls are logged.
int FakeRtcApi::read_text(const std::string& getter, int id, char* buffer, int size) {
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(mutex_);
    auto it = texts_.find({getter, id});
    if (it != texts_.end()) bytes = it->second;
  }
  const int fallback = !bytes                                   ? RTC_ERR_NOT_AVAIL
                       : buffer == nullptr                      ? static_cast<int>(bytes->size())
                       : size < static_cast<int>(bytes->size()) ? RTC_ERR_TOO_SMALL
                                                                : static_cast<int>(bytes->size());
  int code = record(getter, {std::to_string(id), std::to_string(size)}, fallback);
  if (buffer != nullptr) {
    std::lock_guard lock(mutex_);
    // A code scripted under the getter's name plus ":read" applies only when there is a buffer,
    // and wins over the plain one. This lets a test have the length query succeed and the read
    // after it fail.
    if (auto it = codes_.find(getter + ":read"); it != codes_.end()) code = it->second;
  }
  // A scripted success can get here with a buffer shorter than the text, so the copy is cut to the
  // buffer: 5 bytes into a buffer of 3 copies 3, while the scripted code is returned unchanged.
  if (code >= 0 && bytes && buffer != nullptr)
    std::memcpy(buffer, bytes->data(), std::min<std::size_t>(bytes->size(), static_cast<std::size_t>(size)));
  return code;
}

int FakeRtcApi::get_local_description(int pc, char* buffer, int size) {
  return read_text("rtcGetLocalDescription", pc, buffer, size);
}

int FakeRtcApi::get_local_description_type(int pc, char* buffer, int size) {
  return read_text("rtcGetLocalDescriptionType", pc, buffer, size);
}

int FakeRtcApi::get_selected_candidate_pair(int pc, char* local, int local_size, char* remote, int remote_size) {
  std::optional<std::pair<std::string, std::string>> pair;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pairs_.find(pc); it != pairs_.end()) pair = it->second;
  }
  // One number has to cover both texts, so the longer one counts: lengths of 10 and 14 give 14,
  // and each buffer must then hold at least 14.
  const int needed = pair ? static_cast<int>(std::max(pair->first.size(), pair->second.size())) : 0;
  // Either buffer being null makes this a length query, and nothing is copied to the other.
  const int fallback = !pair                                           ? RTC_ERR_NOT_AVAIL
                       : (local == nullptr || remote == nullptr)       ? needed
                       : (local_size < needed || remote_size < needed) ? RTC_ERR_TOO_SMALL
                                                                       : needed;
  const int code = record("rtcGetSelectedCandidatePair", {std::to_string(pc)}, fallback);
  if (code >= 0 && pair && local != nullptr && remote != nullptr) {
    std::memcpy(local, pair->first.data(), std::min<std::size_t>(pair->first.size(), local_size));
    std::memcpy(remote, pair->second.data(), std::min<std::size_t>(pair->second.size(), remote_size));
  }
  return code;
}

int FakeRtcApi::create_data_channel_ex(int pc, const char* label, const rtcDataChannelInit* init) {
  int id;
  {
    std::lock_guard lock(mutex_);
    // Channels and peer connections draw ids from the same counter, because callbacks_ is keyed by
    // the id alone and equal numbers would mix their callbacks.
    id = next_id_;
    last_init_ = *init;
    last_init_protocol_ = init->protocol ? std::optional<std::string>(init->protocol) : std::nullopt;
    // The protocol text belongs to the caller, so it is copied above and the pointer cleared,
    // leaving no pointer that could outlive it.
    last_init_.protocol = nullptr;
  }
  const int code = record("rtcCreateDataChannelEx", {std::to_string(pc), text_or_null(label)}, id);
  if (code >= 0) {
    std::lock_guard lock(mutex_);
    next_id_ = std::max(next_id_, code + 1);
  }
  return code;
}

int FakeRtcApi::delete_data_channel(int dc) {
  const int code = record("rtcDeleteDataChannel", {std::to_string(dc)}, 0);
  std::lock_guard lock(mutex_);
  // Only the callbacks go; messages already sent stay readable through sent().
  callbacks_.erase(dc);
  return code;
}

int FakeRtcApi::send_message(int id, const char* data, int size) {
  const int code = record("rtcSendMessage", {std::to_string(id), std::to_string(size)}, 0);
  if (code >= 0) {
    std::lock_guard lock(mutex_);
    // Only accepted messages are kept. A negative size is stored as an empty message, but the
    // logged arguments still show the size that was passed.
    sent_[id].emplace_back(data, data + (size < 0 ? 0 : size));
  }
  return code;
}

int FakeRtcApi::get_data_channel_label(int dc, char* buffer, int size) {
  return read_text("rtcGetDataChannelLabel", dc, buffer, size);
}

int FakeRtcApi::get_data_channel_protocol(int dc, char* buffer, int size) {
  return read_text("rtcGetDataChannelProtocol", dc, buffer, size);
}

int FakeRtcApi::get_data_channel_reliability(int dc, rtcReliability* reliability) {
  rtcReliability value{};
  {
    std::lock_guard lock(mutex_);
    if (auto it = reliabilities_.find(dc); it != reliabilities_.end()) value = it->second;
  }
  const int code = record("rtcGetDataChannelReliability", {std::to_string(dc)}, 0);
  // On a scripted error the caller's struct is left untouched. A channel with no reliability set
  // yields a zeroed struct and success.
  if (code >= 0) *reliability = value;
  return code;
}

int FakeRtcApi::get_data_channel_stream(int dc) {
  int stream = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = streams_.find(dc); it != streams_.end()) stream = it->second;
  }
  // The stream number is the fallback result, so a scripted code replaces it; a channel with no
  // stream set reports 0.
  return record("rtcGetDataChannelStream", {std::to_string(dc)}, stream);
}

}  // namespace tovanta::fakes
