#pragma once
// A scripted stand-in for the data-channel library's C API. Every call is recorded; each function answers the code
// scripted for it (by default an id for creations, 0 otherwise); getters answer scripted bytes exactly as given
// (with or without a NUL, valid UTF-8 or not) or -3. The fire_* operations run the registered callback with its user
// pointer on a thread of the fake's own and return once it has run.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "datachannel/rtc_api.h"

namespace tovanta::fakes {

struct RtcCall {
  std::string function;           // the C function's name, "rtcCreatePeerConnection"
  std::vector<std::string> args;  // texts as given, numbers in decimal
  bool operator==(const RtcCall&) const = default;
};

class FakeRtcApi final : public datachannel::RtcApi {
 public:
  // ---- scripting
  // Every later call of `function` (the C name) answers `code`; nullopt restores the default. A getter's name
  // followed by ":read" scripts only its calls with a buffer (the size query keeps its answer).
  void script(const std::string& function, std::optional<int> code);
  // The bytes a getter writes ("rtcGetLocalDescription", "rtcGetLocalDescriptionType", "rtcGetDataChannelLabel",
  // "rtcGetDataChannelProtocol") for `id`; the size query answers their count.
  void set_text(const std::string& getter, int id, std::string bytes);
  // The two texts of rtcGetSelectedCandidatePair; each buffer gets its bytes and the size query the longer count.
  void set_pair(int pc, std::string local, std::string remote);
  void set_reliability(int dc, rtcReliability reliability);
  void set_stream(int dc, int stream);

  std::vector<RtcCall> calls() const;
  std::vector<std::string> call_names() const;
  void clear_calls();
  std::optional<rtcLogLevel> logger_level() const;
  // The configuration record of the last rtcCreatePeerConnection: its texts copied out.
  struct ConfigSeen {
    std::vector<std::string> ice_servers;
    std::optional<std::string> bind_address;
    rtcConfiguration record{};
  };
  ConfigSeen last_config() const;
  rtcDataChannelInit last_init() const;
  std::optional<std::string> last_init_protocol() const;
  std::vector<std::vector<char>> sent(int id) const;

  void fire_local_description(int pc, const char* sdp, const char* type);
  void fire_local_candidate(int pc, const char* candidate, const char* mid);
  void fire_state(int pc, int state);
  void fire_gathering_state(int pc, int state);
  void fire_signaling_state(int pc, int state);
  void fire_ice_state(int pc, int state);
  void fire_data_channel(int pc, int dc);
  void fire_open(int dc);
  void fire_closed(int dc);
  void fire_error(int dc, const char* error);
  void fire_message(int dc, const char* data, int size);
  void fire_log(rtcLogLevel level, const char* message);

  // ---- the C API
  void init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) override;
  int set_sctp_settings(const rtcSctpSettings* settings) override;
  int create_peer_connection(const rtcConfiguration* config) override;
  int delete_peer_connection(int pc) override;
  void set_user_pointer(int id, void* ptr) override;
  int set_local_description_callback(int pc, rtcDescriptionCallbackFunc cb) override;
  int set_local_candidate_callback(int pc, rtcCandidateCallbackFunc cb) override;
  int set_state_change_callback(int pc, rtcStateChangeCallbackFunc cb) override;
  int set_gathering_state_change_callback(int pc, rtcGatheringStateCallbackFunc cb) override;
  int set_signaling_state_change_callback(int pc, rtcSignalingStateCallbackFunc cb) override;
  int set_ice_state_change_callback(int pc, rtcIceStateChangeCallbackFunc cb) override;
  int set_data_channel_callback(int pc, rtcDataChannelCallbackFunc cb) override;
  int set_local_description(int pc, const char* type) override;
  int set_remote_description(int pc, const char* sdp, const char* type) override;
  int add_remote_candidate(int pc, const char* cand, const char* mid) override;
  int get_local_description(int pc, char* buffer, int size) override;
  int get_local_description_type(int pc, char* buffer, int size) override;
  int get_selected_candidate_pair(int pc, char* local, int local_size, char* remote, int remote_size) override;
  int create_data_channel_ex(int pc, const char* label, const rtcDataChannelInit* init) override;
  int delete_data_channel(int dc) override;
  int set_open_callback(int id, rtcOpenCallbackFunc cb) override;
  int set_closed_callback(int id, rtcClosedCallbackFunc cb) override;
  int set_error_callback(int id, rtcErrorCallbackFunc cb) override;
  int set_message_callback(int id, rtcMessageCallbackFunc cb) override;
  int set_buffered_amount_low_callback(int id, rtcBufferedAmountLowCallbackFunc cb) override;
  int set_available_callback(int id, rtcAvailableCallbackFunc cb) override;
  int send_message(int id, const char* data, int size) override;
  int get_data_channel_label(int dc, char* buffer, int size) override;
  int get_data_channel_protocol(int dc, char* buffer, int size) override;
  int get_data_channel_reliability(int dc, rtcReliability* reliability) override;
  int get_data_channel_stream(int dc) override;

 private:
  struct Callbacks {
    void* user = nullptr;
    rtcDescriptionCallbackFunc description = nullptr;
    rtcCandidateCallbackFunc candidate = nullptr;
    rtcStateChangeCallbackFunc state = nullptr;
    rtcGatheringStateCallbackFunc gathering = nullptr;
    rtcSignalingStateCallbackFunc signaling = nullptr;
    rtcIceStateChangeCallbackFunc ice = nullptr;
    rtcDataChannelCallbackFunc channel = nullptr;
    rtcOpenCallbackFunc open = nullptr;
    rtcClosedCallbackFunc closed = nullptr;
    rtcErrorCallbackFunc error = nullptr;
    rtcMessageCallbackFunc message = nullptr;
    rtcBufferedAmountLowCallbackFunc low = nullptr;
    rtcAvailableCallbackFunc available = nullptr;
  };
  // Records the call; the scripted code, or `fallback`.
  int record(const std::string& function, std::vector<std::string> args, int fallback);
  int read_text(const std::string& getter, int id, char* buffer, int size);
  Callbacks callbacks_of(int id) const;
  template <class F>
  void on_own_thread(F&& call);

  mutable std::mutex mutex_;
  std::map<std::string, int> codes_;
  std::map<std::pair<std::string, int>, std::string> texts_;
  std::map<int, std::pair<std::string, std::string>> pairs_;
  std::map<int, rtcReliability> reliabilities_;
  std::map<int, int> streams_;
  std::map<int, Callbacks> callbacks_;
  std::map<int, std::vector<std::vector<char>>> sent_;
  std::vector<RtcCall> calls_;
  int next_id_ = 1;
  std::optional<rtcLogLevel> logger_level_;
  rtcLogCallbackFunc logger_ = nullptr;
  ConfigSeen last_config_;
  rtcDataChannelInit last_init_{};
  std::optional<std::string> last_init_protocol_;
};

}  // namespace tovanta::fakes
