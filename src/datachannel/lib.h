#pragma once
// The binding layer's base: the error type of the library's result codes, the ids, text conversions, the log bridge
// and the two process-wide library settings.
//
// Threads: everything here may be called from any thread; rtc_log_callback is called on library threads.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "datachannel/rtc_api.h"
#include "platform/environment.h"

namespace tovanta::datachannel {

inline constexpr std::string_view kSysTarget = "datachannel::sys";
inline constexpr std::string_view kPeerConnectionTarget = "datachannel::peerconnection";
inline constexpr std::string_view kDataChannelTarget = "datachannel::datachannel";
inline constexpr std::string_view kRuntimeTarget = "Tovanta::screenshare::broadcast::libdatachannel_runtime::runtime";
inline constexpr std::string_view kLogLevelVariable = "HALVORN_DC_RTC_LOG_LEVEL";

class DatachannelError {
 public:
  enum class Kind { InvalidArg, Runtime, NotAvailable, TooSmall, Timeout, Unknown, BadString };

  static DatachannelError from_code(int code);
  static DatachannelError bad_string(std::string text) { return {Kind::BadString, std::move(text)}; }
  // A runtime failure whose cause was the engine not answering in time.
  static DatachannelError timeout() { return {Kind::Timeout, {}}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "InvalidArg", "RuntimeError", ..., "Timeout: <what>", "BadString: <text>".
  std::string display() const;
  // InvalidArg, Runtime, ..., BadString("<text>").
  std::string diagnostic() const;
  bool operator==(const DatachannelError&) const = default;

 private:
  DatachannelError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using DcResult = std::expected<T, DatachannelError>;

// A result code as a value (>= 0) or its error.
DcResult<int> check(int code);
// As check(), for a call that waits for the engine: a runtime failure the API reports as timed out is a Timeout.
DcResult<int> check_engine_call(const RtcApi& api, int code);

struct PeerConnectionId {
  std::int32_t value = 0;
  std::string diagnostic() const;  // "PeerConnectionId(3)"
  bool operator==(const PeerConnectionId&) const = default;
};
struct DataChannelId {
  std::int32_t value = 0;
  std::string diagnostic() const;  // "DataChannelId(3)"
  bool operator==(const DataChannelId&) const = default;
};

// A text as a C string (with its terminator); an interior NUL fails with BadString naming its index.
DcResult<std::string> to_c_string(std::string_view text);
// The text of a fixed buffer up to its first NUL; no NUL or bytes that are not UTF-8 fail with BadString.
DcResult<std::string> from_fixed_buffer(std::span<const char> buffer);
// Nullopt for valid UTF-8, else the decoder's error text.
std::optional<std::string> utf8_error(std::string_view bytes);
// A text handed over by the library: invalid UTF-8 replaced with U+FFFD; null is the empty text.
std::string lossy_text(const char* text);
// An object's address as the layer prints it in messages ("0x55d0c1a2b3c0").
std::string address_text(const void* object);

// The library's log lines into the logging facade under datachannel::sys.
extern "C" void rtc_log_callback(rtcLogLevel level, const char* message);

// Sets the library's log level from HALVORN_DC_RTC_LOG_LEVEL and switches the debug/verbose promotion on.
void init_rtc_logging(RtcApi& api, const platform::Environment& environment);
// The default logger set-up at the first peer connection, unless init_rtc_logging claimed it.
void ensure_rtc_logger(RtcApi& api);
// The program's SCTP settings; the library keeps its defaults when it refuses them.
void apply_sctp_settings(RtcApi& api);

namespace testing {
// Back to process start: logger not initialised, promotion off.
void reset_rtc_logging();
}  // namespace testing

}  // namespace tovanta::datachannel
