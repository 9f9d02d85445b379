/*
 * Answers questions about the log store by copying or counting records while the ring is locked
 * through with_entries. Results are copies or finished JSON, so callers can use them after the
 * lock is gone. The functions that take a container instead of the state do no locking themselves.
 * Code run inside with_entries must not add or clear records, because the ring mutex is not
 * recursive.
 */
#include "logging/log_queries.h"

#include <algorithm>

#include "core/text.h"

namespace tovanta::logging {

std::vector<LogEntry> recent_entries(const LoggingState& state, std::uint64_t count) {
  return state.with_entries([count](const std::deque<LogEntry>& entries) {
    // The minimum is taken in 64 bits before narrowing, so a huge count means the whole ring and
    // the start iterator never moves before begin. A count of 0 gives an empty list.
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, entries.size()));
    return std::vector<LogEntry>(entries.end() - static_cast<std::ptrdiff_t>(taken), entries.end());
  });
}

std::vector<LogEntry> filter_entries(const LoggingState& state, const LogFilterOptions& filter) {
  const LogLevel level = filter.level.value_or(LogLevel::trace);
  // The search texts are lowered once, before the ring is locked; the record texts have to be
  // lowered one by one in the loop.
  const std::optional<std::string> source =
      filter.source ? std::optional(text::to_lower(*filter.source)) : std::nullopt;
  const std::optional<std::string> search =
      filter.search ? std::optional(text::to_lower(*filter.search)) : std::nullopt;
  std::vector<LogEntry> kept = state.with_entries([&](const std::deque<LogEntry>& entries) {
    std::vector<LogEntry> out;
    for (const auto& entry : entries) {
      // Relies on the enumerators rising with severity: a filter of warn keeps warn and error.
      if (entry.level < level) continue;
      // An absent filter skips the test, and an empty one is found in any text, so both keep the
      // record.
      if (source && text::to_lower(entry.source).find(*source) == std::string::npos) continue;
      if (search && text::to_lower(entry.message).find(*search) == std::string::npos) continue;
      out.push_back(entry);
    }
    return out;
  });
  // Paging works on the matches, after the ring is released. An offset past the end is cut to the
  // size and gives an empty page. The limit is compared with what is left rather than added first,
  // so a very large limit cannot overflow: with 250 matches, offset 240 and limit 100, end is 240
  // + 10 = 250.
  const std::uint64_t offset = std::min<std::uint64_t>(filter.offset.value_or(0), kept.size());
  const std::uint64_t end =
      offset + std::min<std::uint64_t>(filter.limit.value_or(kDefaultFilterLimit), kept.size() - offset);
  // The matches are already private copies, so the page moves them out instead of copying their
  // strings again.
  return std::vector<LogEntry>(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(offset)),
                               std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(end)));
}

// Takes no lock: a caller passing the ring of a LoggingState must be inside with_entries.
LogSummary summarize(const std::deque<LogEntry>& entries) {
  LogSummary summary;
  summary.total_entries = entries.size();
  for (const auto& entry : entries) {
    // The first record of a level creates its counter at 0, which is why levels without records
    // have no key.
    ++summary.entries_by_level[std::string(level_upper_name(entry.level))];
    summary.sources.insert(entry.source);
  }
  return summary;
}

// Counts, sources and both timestamps come from one locked view of the ring, so they agree with
// each other. The file log switch and path are read under their own mutexes while the ring is
// held, which keeps the order of ring first.
OrderedJson log_stats(const LoggingState& state) {
  return state.with_entries([&](const std::deque<LogEntry>& entries) {
    const LogSummary summary = summarize(entries);
    OrderedJson stats = OrderedJson::object();
    stats["total_entries"] = summary.total_entries;
    stats["entries_by_level"] = OrderedJson(summary.entries_by_level);
    stats["sources"] = OrderedJson(summary.sources);
    // The front is the oldest record and the back the newest; an empty ring has neither, and
    // calling front or back on it would be undefined.
    stats["oldest_timestamp"] = entries.empty() ? OrderedJson(nullptr) : OrderedJson(entries.front().timestamp);
    stats["newest_timestamp"] = entries.empty() ? OrderedJson(nullptr) : OrderedJson(entries.back().timestamp);
    stats["file_logging_enabled"] = state.file_logging_enabled();
    const auto path = state.log_file_path();
    stats["log_file_path"] = path ? OrderedJson(text::utf8_lossy(path->string())) : OrderedJson(nullptr);
    return stats;
  });
}

Result<std::string> pretty_entries_json(const std::deque<LogEntry>& entries) {
  OrderedJson array = OrderedJson::array();
  for (const auto& entry : entries) array.push_back(to_record_json(entry));
  return pretty_json(array);
}

OrderedJson entries_json(const std::vector<LogEntry>& entries) {
  OrderedJson out = OrderedJson::array();
  for (const auto& entry : entries) out.push_back(to_record_json(entry));
  return out;
}

}  // namespace tovanta::logging
