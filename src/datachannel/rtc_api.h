#pragma once
// The data-channel library's C API as an interface, one operation per C function, so that the binding layer can be
// given the library itself (library_rtc_api()) or a scripted fake. Threads: as the C API (datachannel/library/rtc.h).

#include "datachannel/library/rtc.h"

namespace tovanta::datachannel {

class RtcApi {
 public:
  virtual ~RtcApi() = default;

  virtual void init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) = 0;
  virtual int set_sctp_settings(const rtcSctpSettings* settings) = 0;

  virtual int create_peer_connection(const rtcConfiguration* config) = 0;
  virtual int delete_peer_connection(int pc) = 0;
  virtual void set_user_pointer(int id, void* ptr) = 0;
  virtual int set_local_description_callback(int pc, rtcDescriptionCallbackFunc cb) = 0;
  virtual int set_local_candidate_callback(int pc, rtcCandidateCallbackFunc cb) = 0;
  virtual int set_state_change_callback(int pc, rtcStateChangeCallbackFunc cb) = 0;
  virtual int set_gathering_state_change_callback(int pc, rtcGatheringStateCallbackFunc cb) = 0;
  virtual int set_signaling_state_change_callback(int pc, rtcSignalingStateCallbackFunc cb) = 0;
  virtual int set_ice_state_change_callback(int pc, rtcIceStateChangeCallbackFunc cb) = 0;
  virtual int set_data_channel_callback(int pc, rtcDataChannelCallbackFunc cb) = 0;
  virtual int set_local_description(int pc, const char* type) = 0;
  virtual int set_remote_description(int pc, const char* sdp, const char* type) = 0;
  virtual int add_remote_candidate(int pc, const char* cand, const char* mid) = 0;
  virtual int get_local_description(int pc, char* buffer, int size) = 0;
  virtual int get_local_description_type(int pc, char* buffer, int size) = 0;
  virtual int get_selected_candidate_pair(int pc, char* local, int local_size, char* remote, int remote_size) = 0;

  virtual int create_data_channel_ex(int pc, const char* label, const rtcDataChannelInit* init) = 0;
  virtual int delete_data_channel(int dc) = 0;
  virtual int set_open_callback(int id, rtcOpenCallbackFunc cb) = 0;
  virtual int set_closed_callback(int id, rtcClosedCallbackFunc cb) = 0;
  virtual int set_error_callback(int id, rtcErrorCallbackFunc cb) = 0;
  virtual int set_message_callback(int id, rtcMessageCallbackFunc cb) = 0;
  virtual int set_buffered_amount_low_callback(int id, rtcBufferedAmountLowCallbackFunc cb) = 0;
  virtual int set_available_callback(int id, rtcAvailableCallbackFunc cb) = 0;
  virtual int send_message(int id, const char* data, int size) = 0;
  virtual int get_data_channel_label(int dc, char* buffer, int size) = 0;
  virtual int get_data_channel_protocol(int dc, char* buffer, int size) = 0;
  virtual int get_data_channel_reliability(int dc, rtcReliability* reliability) = 0;
  virtual int get_data_channel_stream(int dc) = 0;

  // On the calling thread: whether the last call failed because the WebRTC engine below did not answer in time.
  virtual bool last_call_timed_out() const { return false; }
};

// The library's C functions behind the interface (defined by the library target).
RtcApi& library_rtc_api();

}  // namespace tovanta::datachannel
