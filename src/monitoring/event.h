#pragma once
// The telemetry event record and how it is built, shrunk to the size limit and stamped before sending. Events are
// sorted JSON maps; sizes are counted on their compact form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovanta::monitoring {

using MonitoringEvent = Json;

// Every record of the telemetry client goes to this target, its message starting with "[monitoring]".
inline constexpr std::string_view kLogTarget = "Tovanta::commands::diagnostics";
inline constexpr std::string_view kProductName = "orvel-tolvic";
inline constexpr std::size_t kMaxEventBytes = 65536;
inline constexpr std::size_t kMaxTextChars = 4000;
inline constexpr int kMaxDepth = 16;

struct MonitoringConfig {
  std::optional<std::string> url;
  std::optional<std::string> release;
  std::optional<std::string> environment;
  bool enabled = true;
};

// `unix_ms` is wall-clock milliseconds since 1970; a negative value is written as "0".
MonitoringEvent build_monitoring_event(std::string_view severity, std::string_view event_code, std::string_view message,
                                       std::string_view module, Json tags, Json extra, std::int64_t unix_ms);

// The text `module` of an object, else "orvel-tolvic".
std::string monitoring_event_module(const Json& value);

// The event's `eventCode` text, else "?".
std::string monitoring_event_code(const MonitoringEvent& event);

// Texts longer than 4,000 characters become their first 3,986 characters and "...[truncated]"; containers at
// depth 16 or deeper become "[MaxDepth]". The event itself is depth 0.
void truncate_event_strings(Json& value, int depth);

// Bytes of the compact form (invalid UTF-8 is written as U+FFFD).
std::optional<std::size_t> monitoring_event_json_size(const MonitoringEvent& event);
std::string compact_json(const Json& value);

// Truncates texts, then drops `extra`, then `tags` and "stack" with a shortened message, until the event fits in
// 65,536 bytes; nothing when even that is too large.
std::optional<MonitoringEvent> reduce_monitoring_event(MonitoringEvent event);

void stamp_release_and_environment(std::vector<MonitoringEvent>& events, const MonitoringConfig& config);
void stamp_device_id(std::vector<MonitoringEvent>& events, const std::optional<std::string>& device_id);

}  // namespace tovanta::monitoring
