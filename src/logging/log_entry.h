#pragma once
// The records of the log store: their severity, their fields and their two JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovanta::logging {

// Ordered from least to most severe.
enum class LogLevel : std::uint8_t { trace = 0, debug, info, warn, error };

std::string_view level_name(LogLevel level);        // "trace", ... as in JSON and IPC arguments
std::string_view level_upper_name(LogLevel level);  // "TRACE", ... as in log lines and counts
// Exactly one of the five lower-case names, byte for byte.
std::optional<LogLevel> parse_level(std::string_view name);

struct LogEntry {
  std::string timestamp;
  LogLevel level = LogLevel::info;
  std::string source;
  std::string message;
  std::optional<Json> details;  // never holds JSON null
};

// Keys in field order: timestamp, level, source, message, details (null when absent).
OrderedJson to_record_json(const LogEntry& entry);
// The same keys in ascending byte order, for entries inside objects assembled as maps.
Json to_map_json(const LogEntry& entry);

}  // namespace tovanta::logging

namespace tovanta::json {

template <>
struct Reader<logging::LogLevel> {
  static Result<logging::LogLevel> read(const Json& v);
};

}  // namespace tovanta::json
