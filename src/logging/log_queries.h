#pragma once
// Reading the log store: the newest records, filtered pages, per-level counts and the pretty JSON export.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "logging/log_entry.h"
#include "logging/logging_state.h"

namespace tovanta::logging {

struct LogFilterOptions {
  std::optional<LogLevel> level;        // at or above; trace when absent
  std::optional<std::string> source;    // case-insensitive substring of the source
  std::optional<std::string> search;    // case-insensitive substring of the message
  std::optional<std::uint64_t> limit;   // 100 when absent
  std::optional<std::uint64_t> offset;  // 0 when absent
};

inline constexpr std::uint64_t kDefaultRecentCount = 50;
inline constexpr std::uint64_t kDefaultFilterLimit = 100;

// The newest min(count, size) records, oldest of them first.
std::vector<LogEntry> recent_entries(const LoggingState& state, std::uint64_t count);

// The matching records, oldest first, from `offset` on, at most `limit` of them.
std::vector<LogEntry> filter_entries(const LoggingState& state, const LogFilterOptions& filter);

// Counts per upper-case level name (levels without records left out) and the distinct sources.
struct LogSummary {
  std::uint64_t total_entries = 0;
  std::map<std::string, std::uint64_t> entries_by_level;
  std::set<std::string> sources;
};
LogSummary summarize(const std::deque<LogEntry>& entries);

// The LogStats reply: total_entries, entries_by_level, sources, oldest_timestamp, newest_timestamp,
// file_logging_enabled, log_file_path, in that order.
OrderedJson log_stats(const LoggingState& state);

// The records in record form as a JSON array, indented by two blanks, without a final line feed; "[]" when empty.
// Invalid UTF-8 in a text becomes U+FFFD, so writing never fails; the result keeps its callers' failure path.
Result<std::string> pretty_entries_json(const std::deque<LogEntry>& entries);

// Any JSON value written the same way.
template <class J>
Result<std::string> pretty_json(const J& value) {
  return json_text(value, 2);
}

// The records in record form as a JSON array.
OrderedJson entries_json(const std::vector<LogEntry>& entries);

}  // namespace tovanta::logging
