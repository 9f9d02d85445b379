#pragma once
// The remote side of a native sender session: the receiver's description, its ICE candidates (queued until the
// description is applied) and the session's removal.
//
// Threads: tasks on the runtime; several may run at once for the same session. The registry's lock and a session's
// remote-ICE lock are never held together.

#include <cstdint>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/result.h"
#include "file_transfer/native_rtc/session.h"

namespace tovanta::file_transfer::native_rtc {

struct NativeRemoteDescriptionOptions {
  std::string session_id;
  std::string sdp;
  std::string type;
};

struct NativeIceCandidateOptions {
  std::string session_id;
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_m_line_index;
  std::optional<std::string> username_fragment;
};

// Applies the description, then adds every queued candidate in arrival order. A refused candidate does not stop
// the others; the first refusal is the error.
async::Task<Status> set_native_sender_remote_description(NativeSenderSessions& sessions,
                                                         NativeRemoteDescriptionOptions options);

// Queues the candidate while no remote description is applied, else hands it to the connection.
async::Task<Status> add_native_sender_ice_candidate(NativeSenderSessions& sessions, NativeIceCandidateOptions options);

// Takes the session out of the registry and closes its channel and connection; an unknown id is no error.
async::Task<> remove_native_sender_session(async::Runtime& runtime, NativeSenderSessions& sessions,
                                           std::string session_id);

}  // namespace tovanta::file_transfer::native_rtc
