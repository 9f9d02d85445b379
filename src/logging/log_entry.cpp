/*
 * Converts log levels and log records to and from their text and JSON forms. The two name tables
 * are indexed by the numeric value of the level, so writing a name is a lookup and parsing is a
 * search whose index is cast back. Both record writers take their level text from the lower-case
 * table, and the JSON reader accepts that same spelling, so a written level reads back as itself.
 */
#include "logging/log_entry.h"

#include <array>

namespace tovanta::logging {
namespace {

// Position is meaning here: index 3 is "warn" because LogLevel::warn is 3. A new or moved level
// must change the enum, both tables and the error text in the reader together.
constexpr std::array<std::string_view, 5> kNames = {"trace", "debug", "info", "warn", "error"};
constexpr std::array<std::string_view, 5> kUpperNames = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

}  // namespace

// The index is not range-checked, so the level must be one of the five enumerators. The view
// points to static text and stays valid for the whole run.
std::string_view level_name(LogLevel level) { return kNames[static_cast<std::size_t>(level)]; }

std::string_view level_upper_name(LogLevel level) { return kUpperNames[static_cast<std::size_t>(level)]; }

// The comparison is exact: "warn" is found at index 3, while "WARN" or an empty name runs through
// the table and gives nullopt.
std::optional<LogLevel> parse_level(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

OrderedJson to_record_json(const LogEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["timestamp"] = entry.timestamp;
  out["level"] = level_name(entry.level);
  out["source"] = entry.source;
  out["message"] = entry.message;
  // Absent details still write the key, so a record has the same five keys in either case.
  out["details"] = value_or_null(entry.details);
  return out;
}

Json to_map_json(const LogEntry& entry) {
  return Json{{"details", entry.details ? *entry.details : Json(nullptr)},
              {"level", level_name(entry.level)},
              {"message", entry.message},
              {"source", entry.source},
              {"timestamp", entry.timestamp}};
}

}  // namespace tovanta::logging

namespace tovanta::json {

Result<logging::LogLevel> Reader<logging::LogLevel>::read(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "enum LogLevel"));
  // The string check above must come first, since get_ref throws on a value of another type.
  const auto& name = v.get_ref<const std::string&>();
  if (auto level = logging::parse_level(name)) return *level;
  return fail("unknown variant `" + name + "`, expected one of `trace`, `debug`, `info`, `warn`, `error`");
}

}  // namespace tovanta::json
