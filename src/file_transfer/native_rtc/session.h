#pragma once
// Native sender sessions: the sending end of one file transfer to one receiving peer, a peer connection with the
// data channel "file-transfer-binary", kept in one registry under its session id.
//
// Threads: the registry's operations are tasks on the runtime and may run from any task; its lock is held for one
// map operation only. The handlers registered by create_native_sender_session run on engine threads and only emit
// events. Everything else here is plain data.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/async/sync.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/webrtc.h"

namespace tovanta::file_transfer::native_rtc {

namespace rtc = platform::webrtc;

inline constexpr std::string_view kDataChannelLabel = "file-transfer-binary";
// Used when the web interface names no ICE server.
inline constexpr std::string_view kPublicStunUrl = "stun:stun.tovanta.example:19302";

struct NativeIceServerInput {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
};

struct NativeCreateSessionOptions {
  std::string session_id;
  std::string peer_id;
  std::string file_id;
  std::string file_path;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::uint32_t total_chunks = 0;
  std::uint32_t chunk_size = 0;
  std::string checksum;
  std::string session_key;
  std::vector<NativeIceServerInput> ice_servers;
};

struct NativeCreateSessionResponse {
  std::string session_id;
  std::string peer_id;
  std::string offer_sdp;
};

// Remote candidates that came before the remote description, and whether it has been applied.
struct NativeSenderRemoteIceState {
  std::vector<rtc::IceCandidateInit> pending_candidates;
  bool remote_description_applied = false;
};

struct NativeSenderRemoteIce {
  async::AsyncMutex mutex;
  NativeSenderRemoteIceState state;  // guarded by mutex
};

// One registry entry. Copies share the handles, so a transfer that copied a session keeps using it after removal.
struct NativeSenderSession {
  std::string session_id;
  std::string peer_id;
  std::string file_id;
  std::string file_path;
  std::string file_name;
  std::string checksum;
  std::string session_key;
  std::uint64_t file_size = 0;
  std::uint32_t total_chunks = 0;
  std::uint32_t chunk_size = 0;
  std::shared_ptr<rtc::PeerConnection> peer_connection;
  std::shared_ptr<rtc::DataChannel> data_channel;
  // The open handler sets open_flag, then notifies open_signal once (kept when nobody waits yet).
  std::shared_ptr<async::Notify> open_signal;
  std::shared_ptr<std::atomic<bool>> open_flag;
  std::shared_ptr<NativeSenderRemoteIce> remote_ice;
  // Set while a transfer or retransmission works on the session: one at a time, so frames never interleave.
  std::shared_ptr<std::atomic<bool>> busy;
};

// What a transfer works on: a copy of one session taken under the registry's lock.
using NativeSenderTransferInfo = NativeSenderSession;

// The registry `native_sender_sessions`: session id to session, behind one asynchronous lock.
class NativeSenderSessions {
 public:
  async::Task<std::optional<NativeSenderSession>> find(std::string session_id);
  // Each id in order; the first unknown id is returned as the error.
  async::Task<Result<std::vector<NativeSenderSession>>> find_all(std::vector<std::string> session_ids);
  // Inserts or replaces; returns the replaced session.
  async::Task<std::optional<NativeSenderSession>> insert(NativeSenderSession session);
  async::Task<std::optional<NativeSenderSession>> remove(std::string session_id);

 private:
  async::AsyncMutex mutex_;
  std::map<std::string, NativeSenderSession> sessions_;
};

// ---- events

struct NativeSenderStatePayload {
  std::string session_id;
  std::string peer_id;
  std::string state;
};
struct NativeLocalIceCandidatePayload {
  std::string session_id;
  std::string peer_id;
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_m_line_index;
  std::optional<std::string> username_fragment;
};
struct NativeSenderProgressPayload {
  std::string session_id;
  std::string file_id;
  std::uint32_t sent_chunks = 0;
  std::uint32_t total_chunks = 0;
  double progress = 0;
};
struct NativeSenderCompletePayload {
  std::string session_id;
  std::string file_id;
  std::uint64_t transmission_time_ms = 0;
};
struct NativeSenderErrorPayload {
  std::string session_id;
  std::string file_id;
  std::string error;
};

inline constexpr std::string_view kSenderStateEvent = "ft-native-rtc:sender-state";
inline constexpr std::string_view kLocalIceCandidateEvent = "ft-native-rtc:local-ice-candidate";
inline constexpr std::string_view kSenderProgressEvent = "ft-native-rtc:sender-progress";
inline constexpr std::string_view kSenderCompleteEvent = "ft-native-rtc:sender-complete";
inline constexpr std::string_view kSenderErrorEvent = "ft-native-rtc:sender-error";

OrderedJson to_ordered_json(const NativeSenderStatePayload& payload);
OrderedJson to_ordered_json(const NativeLocalIceCandidatePayload& payload);
OrderedJson to_ordered_json(const NativeSenderProgressPayload& payload);
OrderedJson to_ordered_json(const NativeSenderCompletePayload& payload);
OrderedJson to_ordered_json(const NativeSenderErrorPayload& payload);
OrderedJson to_ordered_json(const NativeCreateSessionResponse& response);

// Sends the event to every web view; a refused name or a failed delivery is dropped. Any thread.
template <class Payload>
void emit_native_sender_event(platform::AppHandle& app, std::string_view event, const Payload& payload) {
  if (!platform::is_valid_event_name(event)) return;
  try {
    app.emit(event, platform::EventPayload(to_ordered_json(payload)));
  } catch (...) {
  }
}

// ---- creation

struct NativeSenderServices {
  std::shared_ptr<rtc::Engine> engine;
  std::shared_ptr<NativeSenderSessions> sessions;
};

// The ICE servers of a new session: the given ones, or the public STUN server alone when none is given.
std::vector<rtc::IceServer> native_sender_ice_servers(const std::vector<NativeIceServerInput>& inputs);

// Builds the peer connection and its channel, makes the offer, waits at most 5000 ms for gathering, registers the
// session (closing a session it replaces) and answers with the offer. A task on `runtime`.
async::Task<Result<NativeCreateSessionResponse>> create_native_sender_session(platform::AppHandle& app,
                                                                              async::Runtime& runtime,
                                                                              NativeSenderServices services,
                                                                              NativeCreateSessionOptions options);

// Closes the channel, then the connection, on the blocking pool (closing waits for the engine's threads).
async::Task<> close_native_sender_session(async::Runtime& runtime, NativeSenderSession session);

}  // namespace tovanta::file_transfer::native_rtc
