// The library's C functions behind the binding layer's interface.

#include "datachannel/library/library.h"
#include "datachannel/library/rtc.h"
#include "datachannel/rtc_api.h"

namespace tovanta::datachannel {

namespace {

// Forwards each call with its arguments and result unchanged, so the binding layer depends on the
// RtcApi interface and not on the library's functions. It has no data members: connections and
// channels live in the library and are reached by the ids passed through.
class LibraryRtcApi final : public RtcApi {
 public:
  void init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) override { rtcInitLogger(level, cb); }
  int set_sctp_settings(const rtcSctpSettings* settings) override { return rtcSetSctpSettings(settings); }
  int create_peer_connection(const rtcConfiguration* config) override { return rtcCreatePeerConnection(config); }
  // An object set as user pointer must stay alive until this returns, because callbacks may still
  // receive the pointer before then.
  int delete_peer_connection(int pc) override { return rtcDeletePeerConnection(pc); }
  void set_user_pointer(int id, void* ptr) override { rtcSetUserPointer(id, ptr); }
  // The callback setters carry no user pointer; a callback gets the one set for its id through
  // set_user_pointer.
  int set_local_description_callback(int pc, rtcDescriptionCallbackFunc cb) override {
    return rtcSetLocalDescriptionCallback(pc, cb);
  }
  int set_local_candidate_callback(int pc, rtcCandidateCallbackFunc cb) override {
    return rtcSetLocalCandidateCallback(pc, cb);
  }
  int set_state_change_callback(int pc, rtcStateChangeCallbackFunc cb) override {
    return rtcSetStateChangeCallback(pc, cb);
  }
  int set_gathering_state_change_callback(int pc, rtcGatheringStateCallbackFunc cb) override {
    return rtcSetGatheringStateChangeCallback(pc, cb);
  }
  int set_signaling_state_change_callback(int pc, rtcSignalingStateCallbackFunc cb) override {
    return rtcSetSignalingStateChangeCallback(pc, cb);
  }
  int set_ice_state_change_callback(int pc, rtcIceStateChangeCallbackFunc cb) override {
    return rtcSetIceStateChangeCallback(pc, cb);
  }
  int set_data_channel_callback(int pc, rtcDataChannelCallbackFunc cb) override {
    return rtcSetDataChannelCallback(pc, cb);
  }
  int set_local_description(int pc, const char* type) override { return rtcSetLocalDescription(pc, type); }
  int set_remote_description(int pc, const char* sdp, const char* type) override {
    return rtcSetRemoteDescription(pc, sdp, type);
  }
  int add_remote_candidate(int pc, const char* cand, const char* mid) override {
    return rtcAddRemoteCandidate(pc, cand, mid);
  }
  // A sized read takes two calls, the first with a null buffer. The value can change between them,
  // so the second can still answer RTC_ERR_TOO_SMALL.
  int get_local_description(int pc, char* buffer, int size) override {
    return rtcGetLocalDescription(pc, buffer, size);
  }
  int get_local_description_type(int pc, char* buffer, int size) override {
    return rtcGetLocalDescriptionType(pc, buffer, size);
  }
  // The size query gives one number for both buffers, large enough for the longer text.
  int get_selected_candidate_pair(int pc, char* local, int local_size, char* remote, int remote_size) override {
    return rtcGetSelectedCandidatePair(pc, local, local_size, remote, remote_size);
  }
  int create_data_channel_ex(int pc, const char* label, const rtcDataChannelInit* init) override {
    return rtcCreateDataChannelEx(pc, label, init);
  }
  int delete_data_channel(int dc) override { return rtcDeleteDataChannel(dc); }
  int set_open_callback(int id, rtcOpenCallbackFunc cb) override { return rtcSetOpenCallback(id, cb); }
  int set_closed_callback(int id, rtcClosedCallbackFunc cb) override { return rtcSetClosedCallback(id, cb); }
  int set_error_callback(int id, rtcErrorCallbackFunc cb) override { return rtcSetErrorCallback(id, cb); }
  int set_message_callback(int id, rtcMessageCallbackFunc cb) override { return rtcSetMessageCallback(id, cb); }
  int set_buffered_amount_low_callback(int id, rtcBufferedAmountLowCallbackFunc cb) override {
    return rtcSetBufferedAmountLowCallback(id, cb);
  }
  int set_available_callback(int id, rtcAvailableCallbackFunc cb) override { return rtcSetAvailableCallback(id, cb); }
  // For text just the sign of the size counts: -1 sends the whole string up to its NUL. An empty
  // binary message has size 0.
  int send_message(int id, const char* data, int size) override { return rtcSendMessage(id, data, size); }
  int get_data_channel_label(int dc, char* buffer, int size) override {
    return rtcGetDataChannelLabel(dc, buffer, size);
  }
  int get_data_channel_protocol(int dc, char* buffer, int size) override {
    return rtcGetDataChannelProtocol(dc, buffer, size);
  }
  int get_data_channel_reliability(int dc, rtcReliability* reliability) override {
    return rtcGetDataChannelReliability(dc, reliability);
  }
  int get_data_channel_stream(int dc) override { return rtcGetDataChannelStream(dc); }
  // No function in rtc.h reports a time-out, so this one goes straight to the library's C++
  // function. Ask right after the failed call, before another call can change the answer.
  bool last_call_timed_out() const override { return library::last_call_timed_out(); }
};

}  // namespace

// Gives the same object on each call. It is built once, on the first call, even if several threads
// make that call together, and the caller doesn't own it.
RtcApi& library_rtc_api() {
  static LibraryRtcApi api;
  return api;
}

}  // namespace tovanta::datachannel
