// The C functions of rtc.h over the library: each one guarded so that nothing thrown reaches the caller's frames.

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

#include "core/log.h"
#include "datachannel/library/library.h"
#include "datachannel/library/library_internal.h"
#include "datachannel/library/rtc.h"

namespace tovanta::datachannel::library {
namespace {

// Each C function passes its arguments to the process's one Library inside guarded, which turns
// the outcome into an int code. Ids, callbacks and user pointers live in Library's tables under
// its mutex; the state used directly here is the entry probe, shared by all threads, and a
// per-thread timeout flag. guarded clears that flag on entry, so last_call_timed_out has to be
// asked on the same thread before its next C function.
constexpr std::string_view kLogTarget = "Tovanta::datachannel::library";

// Atomic because a test may set the probe while other threads are entering C functions; null means
// no probe.
std::atomic<EntryProbe> g_entry_probe{nullptr};

// Nothing thrown inside may cross into the caller's C frames (the lanes' own threads): an invalid argument is
// answered RTC_ERR_INVALID, anything else RTC_ERR_FAILURE, and both are logged.
template <typename Body>
int guarded(const char* entry, Body&& body) noexcept {
  // Runs inside guarded's catch handlers, where an escaping exception would end the process
  // because guarded is noexcept; hence its own catch-all around formatting and logging.
  const auto failed = [entry](int code, const char* what) {
    try {
      log::warn(kLogTarget, "{} failed: {}", entry, what);
      library().log_line(RTC_LOG_ERROR, fmt::format("{} failed: {}", entry, what));
    } catch (...) {  // the answer matters more than its log line
    }
    return code;
  };
  // Cleared before the probe and the body, so a timeout of an earlier call on this thread is not
  // reported for this one.
  t_last_call_timed_out = false;
  try {
    // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
    // call. It sits inside the try so that what the probe throws is mapped like a failure of the
    // body.
    if (const auto probe = g_entry_probe.load()) probe(entry);
    return body();
  } catch (const std::invalid_argument& error) {
    // This handler has to stay ahead of the std::exception one, its base class, or invalid
    // arguments would be answered RTC_ERR_FAILURE.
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

// With no return value, a failure here shows only in the log; the code from guarded is dropped.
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
// The pointer is read when a callback is about to run, not when its event is queued, so a change
// also applies to events already waiting.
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
// Set this before the peer can open a channel: an announcement that finds no callback is dropped,
// not kept, although the channel already has its id in the table.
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
// Returns the new id or a negative code. The first channel on a connection without descriptions
// also sets the local offer before returning; if that fails, the channel is deleted again. For an
// unreliable channel, a lifetime of 500 with 0 retransmits uses the lifetime, while 500 with 3
// uses the 3 retransmits.
int rtcCreateDataChannelEx(int pc, const char* label, const rtcDataChannelInit* init) {
  return guarded("rtcCreateDataChannelEx", [&] { return library().create_channel(pc, label, init); });
}
// Can block for up to three seconds while the peer answers the close of an open channel; called
// from a user callback, it closes without that wait.
int rtcDeleteDataChannel(int dc) {
  return guarded("rtcDeleteDataChannel", [&] { return library().delete_channel(dc); });
}
// An open that came before the callback was set is remembered and reported through the callback
// thread; a null callback leaves it pending.
int rtcSetOpenCallback(int id, rtcOpenCallbackFunc cb) {
  return guarded("rtcSetOpenCallback", [&] { return library().set_channel_callback(id, &ChannelEntry::open_cb, cb); });
}
// Unlike open and messages, a close that finds no callback is lost, so set this early.
int rtcSetClosedCallback(int id, rtcClosedCallbackFunc cb) {
  return guarded("rtcSetClosedCallback",
                 [&] { return library().set_channel_callback(id, &ChannelEntry::closed_cb, cb); });
}
int rtcSetErrorCallback(int id, rtcErrorCallbackFunc cb) {
  return guarded("rtcSetErrorCallback",
                 [&] { return library().set_channel_callback(id, &ChannelEntry::error_cb, cb); });
}
// Messages that arrived earlier are kept and delivered in order once a callback is set. Text
// arrives with a negative size that counts the NUL: "hi" comes as -3.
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
// A negative size sends data as text and its magnitude is ignored; zero or more sends that many
// bytes as binary. Null data is accepted only with size 0.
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
// A recorded stream above 0 is returned directly; otherwise the engine is asked, and
// RTC_ERR_NOT_AVAIL means it has no stream id yet.
int rtcGetDataChannelStream(int dc) {
  return guarded("rtcGetDataChannelStream", [&] { return library().get_stream(dc); });
}

}  // extern "C"
