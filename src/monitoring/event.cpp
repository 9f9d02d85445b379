/*
 * Builds telemetry events as JSON objects, cuts them down to the size limit and stamps them with
 * release, environment and device identifier. The shrinking works in stages, measuring the compact
 * JSON after each and stopping at the first that fits, so an event loses no more than it must.
 * Lengths of texts are counted in UTF-8 characters, the size of an event in bytes.
 */
#include "monitoring/event.h"

#include <algorithm>

#include "core/text.h"

namespace tovanta::monitoring {

namespace {

constexpr std::string_view kTruncatedMarker = "...[truncated]";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Counts characters as the starts of UTF-8 sequences.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

// The byte length of the first `chars` characters.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // Stops at the start of the first character too many, so a cut never splits a sequence: for
      // "aéb" and 2 characters it returns 3, the offset of "b". A shorter text gives its full
      // size.
      if (seen == chars) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string first_chars(std::string_view text, std::size_t chars) {
  return std::string(text.substr(0, prefix_bytes(text, chars)));
}

bool fits(const MonitoringEvent& event) {
  const auto size = monitoring_event_json_size(event);
  return size && *size <= kMaxEventBytes;
}

}  // namespace

MonitoringEvent build_monitoring_event(std::string_view severity, std::string_view event_code, std::string_view message,
                                       std::string_view module, Json tags, Json extra, std::int64_t unix_ms) {
  Json event = Json::object();
  event["eventCode"] = text::utf8_lossy(event_code);
  event["message"] = text::utf8_lossy(message);
  event["severity"] = std::string(severity);
  event["platform"] = std::string(kProductName);
  event["origin"] = std::string(kProductName);
  event["module"] = text::utf8_lossy(module);
  event["tags"] = std::move(tags);
  event["extra"] = std::move(extra);
  // The time is stored as text, not as a number.
  event["timestamp"] = std::to_string(std::max<std::int64_t>(0, unix_ms));
  return event;
}

std::string monitoring_event_module(const Json& value) {
  if (value.is_object()) {
    // Looked up with find, so a missing key or one that is not a string falls through to the
    // default.
    const auto it = value.find("module");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kProductName);
}

std::string monitoring_event_code(const MonitoringEvent& event) {
  if (event.is_object()) {
    const auto it = event.find("eventCode");
    if (it != event.end() && it->is_string()) return it->get<std::string>();
  }
  return "?";
}

void truncate_event_strings(Json& value, int depth) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (char_count(text) > kMaxTextChars) {
      // The marker is 14 ASCII characters, so 3,986 + 14 gives exactly 4,000 and a second pass
      // leaves the text alone.
      text = first_chars(text, kMaxTextChars - kTruncatedMarker.size()) + std::string(kTruncatedMarker);
    }
  } else if (value.is_array() || value.is_object()) {
    // Bounds the recursion. Only containers are replaced: a string at depth 16 is kept, though
    // still shortened. With the event at depth 0, its `extra` is at depth 1.
    if (depth >= kMaxDepth) {
      value = "[MaxDepth]";
      return;
    }
    for (auto& element : value) truncate_event_strings(element, depth + 1);
  }
}

std::string compact_json(const Json& value) { return json_text(value); }

std::optional<std::size_t> monitoring_event_json_size(const MonitoringEvent& event) {
  return compact_json(event).size();
}

std::optional<MonitoringEvent> reduce_monitoring_event(MonitoringEvent event) {
  truncate_event_strings(event, 0);
  if (fits(event)) return event;
  // The steps below drop fields by name, which only an object has.
  if (!event.is_object()) return std::nullopt;

  // Replaced by a marker rather than erased, so the receiver can tell that details were lost.
  event["extra"] = Json{{"extra_truncated", true}};
  if (fits(event)) return event;

  event.erase("tags");
  event.erase("stack");
  const auto message = event.find("message");
  // A missing or non-text message becomes an empty string, so the field is present in what is
  // sent.
  event["message"] = message != event.end() && message->is_string()
                         ? first_chars(message->get_ref<const std::string&>(), kMaxTextChars)
                         : std::string();
  if (fits(event)) return event;
  return std::nullopt;
}

void stamp_release_and_environment(std::vector<MonitoringEvent>& events, const MonitoringConfig& config) {
  for (auto& event : events) {
    if (!event.is_object()) continue;
    // A release or environment the event already carries wins over the configured one.
    if (config.release && !event.contains("release")) event["release"] = *config.release;
    if (config.environment && !event.contains("environment")) event["environment"] = *config.environment;
  }
}

void stamp_device_id(std::vector<MonitoringEvent>& events, const std::optional<std::string>& device_id) {
  if (!device_id) return;
  for (auto& event : events) {
    // Unlike the release, the identifier overwrites whatever the event held under this key.
    if (event.is_object()) event["deviceId"] = *device_id;
  }
}

}  // namespace tovanta::monitoring
