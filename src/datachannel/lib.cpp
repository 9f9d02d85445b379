/*
 * Holds what the rest of the binding layer builds on: result codes turned into errors, checked
 * string conversions, and the bridge from library log lines to the program's log. Logger set-up
 * has two entry points, init_rtc_logging with a level from the environment and ensure_rtc_logger
 * with a level taken from the log facade. Both go through g_logger_claimed under g_logger_mutex,
 * so the library's logger is installed once. The promotion flag is separate and atomic, because
 * rtc_log_callback reads it without that mutex.
 */
#include "datachannel/lib.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/text.h"

namespace tovanta::datachannel {

namespace {

// Off at start; switched on only by init_rtc_logging.
std::atomic<bool> g_promote_debug{false};

// The once-guard over the two logger initialisations: whichever completes first wins.
std::mutex g_logger_mutex;
// Read and written only with g_logger_mutex held.
bool g_logger_claimed = false;

// Tries levels from most to least detailed and returns the first one enabled. If the facade is at
// info, trace and debug are skipped and the result is RTC_LOG_INFO. With none enabled the library
// is told to log nothing.
rtcLogLevel level_of_facade() {
  using log::Level;
  for (Level level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
    if (!log::enabled(level)) continue;
    switch (level) {
      case Level::trace:
        return RTC_LOG_VERBOSE;
      case Level::debug:
        return RTC_LOG_DEBUG;
      case Level::info:
        return RTC_LOG_INFO;
      case Level::warn:
        return RTC_LOG_WARNING;
      case Level::error:
        return RTC_LOG_ERROR;
    }
  }
  return RTC_LOG_NONE;
}

// Expects lower-case input, which the caller gets from ascii_lower. Blanks are not trimmed, so "
// debug" is not recognised.
std::optional<rtcLogLevel> parse_level(const std::string& lowered) {
  if (lowered == "off") return RTC_LOG_NONE;
  if (lowered == "error") return RTC_LOG_ERROR;
  if (lowered == "warn" || lowered == "warning") return RTC_LOG_WARNING;
  if (lowered == "info") return RTC_LOG_INFO;
  if (lowered == "debug") return RTC_LOG_DEBUG;
  if (lowered == "trace" || lowered == "verbose") return RTC_LOG_VERBOSE;
  return std::nullopt;
}

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// characters stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Timeout and BadString do not come from here; they have no code in this switch and are made by
// their own factories. A code not listed becomes Unknown, and the number itself is not kept.
DatachannelError DatachannelError::from_code(int code) {
  switch (code) {
    case RTC_ERR_INVALID:
      return {Kind::InvalidArg, {}};
    case RTC_ERR_FAILURE:
      return {Kind::Runtime, {}};
    case RTC_ERR_NOT_AVAIL:
      return {Kind::NotAvailable, {}};
    case RTC_ERR_TOO_SMALL:
      return {Kind::TooSmall, {}};
    default:
      return {Kind::Unknown, {}};
  }
}

// Wording for messages, which differs from diagnostic() in places: Runtime reads "RuntimeError"
// here and "Runtime" there.
std::string DatachannelError::display() const {
  switch (kind_) {
    case Kind::InvalidArg:
      return "InvalidArg";
    case Kind::Runtime:
      return "RuntimeError";
    case Kind::NotAvailable:
      return "NotAvailable";
    case Kind::TooSmall:
      return "TooSmall";
    case Kind::Timeout:
      return "Timeout: no answer from the WebRTC engine within 10 s";
    case Kind::Unknown:
      return "UnknownError";
    case Kind::BadString:
      return "BadString: " + text_;
  }
  return "UnknownError";
}

std::string DatachannelError::diagnostic() const {
  switch (kind_) {
    case Kind::InvalidArg:
      return "InvalidArg";
    case Kind::Runtime:
      return "Runtime";
    case Kind::NotAvailable:
      return "NotAvailable";
    case Kind::TooSmall:
      return "TooSmall";
    case Kind::Timeout:
      return "Timeout";
    case Kind::Unknown:
      return "Unknown";
    case Kind::BadString:
      // Quoted, so the limits of the text and any odd characters in it stay visible in a log line.
      return "BadString(" + text::debug_quote(text_) + ")";
  }
  return "Unknown";
}

DcResult<int> check(int code) {
  if (code < 0) return std::unexpected(DatachannelError::from_code(code));
  return code;
}

DcResult<int> check_engine_call(const RtcApi& api, int code) {
  // The timeout question is put only after a general failure. Any other code, success included,
  // goes through check() unchanged.
  if (code == RTC_ERR_FAILURE && api.last_call_timed_out()) return std::unexpected(DatachannelError::timeout());
  return check(code);
}

std::string PeerConnectionId::diagnostic() const { return fmt::format("PeerConnectionId({})", value); }
std::string DataChannelId::diagnostic() const { return fmt::format("DataChannelId({})", value); }

DcResult<std::string> to_c_string(std::string_view text) {
  // The view may contain NULs that a C string cannot carry. For the four bytes a, b, NUL, c the
  // error names position 2.
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos)
    return std::unexpected(
        DatachannelError::bad_string(fmt::format("nul byte found in provided data at position: {}", nul)));
  return std::string(text);
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::nullopt;
  // The longest valid prefix names where decoding stopped.
  std::size_t valid = 0;
  // The loop goes on past an invalid prefix, because a prefix may merely end inside a character:
  // the first byte of a two-byte character fails alone, yet both bytes pass. For the bytes 61 C3
  // 28 only the first prefix is valid, so the message says index 1. The repeated scans cost
  // quadratic time, but only on input already known to be invalid.
  for (std::size_t end = 1; end <= bytes.size(); ++end)
    if (text::is_valid_utf8(bytes.substr(0, end))) valid = end;
  return fmt::format("invalid utf-8 sequence from index {}", valid);
}

DcResult<std::string> from_fixed_buffer(std::span<const char> buffer) {
  // The search is bounded by the buffer size, so a buffer without a terminator is reported and not
  // read past its end.
  const void* nul = std::memchr(buffer.data(), '\0', buffer.size());
  if (nul == nullptr) return std::unexpected(DatachannelError::bad_string("data provided does not contain a nul"));
  const std::string_view bytes(buffer.data(), static_cast<const char*>(nul) - buffer.data());
  if (auto error = utf8_error(bytes)) return std::unexpected(DatachannelError::bad_string(*error));
  return std::string(bytes);
}

std::string lossy_text(const char* text) { return text ? text::utf8_lossy(text) : std::string(); }

std::string address_text(const void* object) { return fmt::format("{}", object); }

// Called from C code with a message that may be null or not UTF-8, so the text is repaired before
// it is logged. With promotion on, debug and verbose lines are raised to info and tagged, which
// keeps them visible when the facade hides its lower levels.
extern "C" void rtc_log_callback(rtcLogLevel level, const char* message) {
  const std::string text = lossy_text(message);
  // Relaxed order is enough: the flag guards no other data.
  const bool promote = g_promote_debug.load(std::memory_order_relaxed);
  switch (level) {
    case RTC_LOG_NONE:
      return;
    case RTC_LOG_FATAL:
    case RTC_LOG_ERROR:
      log::error(kSysTarget, "{}", text);
      return;
    case RTC_LOG_WARNING:
      log::warn(kSysTarget, "{}", text);
      return;
    case RTC_LOG_INFO:
      log::info(kSysTarget, "{}", text);
      return;
    case RTC_LOG_DEBUG:
      if (promote)
        log::info(kSysTarget, "[rtc:debug] {}", text);
      else
        log::debug(kSysTarget, "{}", text);
      return;
    case RTC_LOG_VERBOSE:
      if (promote)
        log::info(kSysTarget, "[rtc:verbose] {}", text);
      else
        log::trace(kSysTarget, "{}", text);
      return;
  }
}

void ensure_rtc_logger(RtcApi& api) {
  std::lock_guard lock(g_logger_mutex);
  if (g_logger_claimed) return;
  // Called with the mutex held, so a second caller waits until the logger is in place.
  // rtc_log_callback does not take this mutex, so a line logged during the call cannot deadlock on
  // it.
  api.init_logger(level_of_facade(), rtc_log_callback);
  g_logger_claimed = true;
}

void init_rtc_logging(RtcApi& api, const platform::Environment& environment) {
  const auto value = environment.get(std::string(kLogLevelVariable));
  // A missing or unrecognised value returns without claiming the logger, so ensure_rtc_logger can
  // still install it with the facade's level.
  if (!value) {
    log::info(kRuntimeTarget,
              "[NativeBroadcast] LIBDATACHANNEL_RTC_LOG_LEVEL_DEFAULT source=lazy_log_max_level hint=set "
              "HALVORN_DC_RTC_LOG_LEVEL=debug|verbose for juice pair/check logs");
    return;
  }
  const std::string lowered = ascii_lower(*value);
  const auto level = parse_level(lowered);
  if (!level) {
    log::warn(kRuntimeTarget,
              "[NativeBroadcast] LIBDATACHANNEL_RTC_LOG_LEVEL_INVALID requested={} "
              "expected=off|error|warn|info|debug|verbose",
              lowered);
    return;
  }
  // Switched on before the logger is installed, so that lines arriving during installation are
  // already promoted.
  g_promote_debug.store(true);
  {
    std::lock_guard lock(g_logger_mutex);
    if (!g_logger_claimed) {
      g_logger_claimed = true;
      api.init_logger(*level, rtc_log_callback);
    }
  }
  log::info(kRuntimeTarget,
            "[NativeBroadcast] LIBDATACHANNEL_RTC_LOG_LEVEL_APPLIED requested={} emitVerboseAsInfo=true", *value);
}

void apply_sctp_settings(RtcApi& api) {
  rtcSctpSettings settings{};
  settings.maxBurst = 4;
  settings.maxRetransmitTimeoutMs = 2000;
  settings.maxRetransmitAttempts = 10;
  // A refusal is logged and otherwise ignored; the caller gets no error and carries on.
  if (auto result = check(api.set_sctp_settings(&settings)); !result) {
    log::warn(kRuntimeTarget, "[NativeBroadcast] LIBDATACHANNEL_SCTP_SETTINGS_FAILED error={}",
              result.error().diagnostic());
    return;
  }
  log::info(kRuntimeTarget,
            "[NativeBroadcast] LIBDATACHANNEL_SCTP_SETTINGS_APPLIED rtoMaxMs=2000 maxRetransmitAttempts=10 maxBurst=4");
}

namespace testing {
// Resets only the state of this file. The callback stays installed in the API until the next
// initialisation replaces it.
void reset_rtc_logging() {
  std::lock_guard lock(g_logger_mutex);
  g_logger_claimed = false;
  g_promote_debug.store(false);
}
}  // namespace testing

}  // namespace tovanta::datachannel
