/*
 * Assembles the debug report from the log entries, the system facts and the application version.
 * The whole document is built inside one with_entries() callback, so the statistics and the record
 * lists describe the same set of entries. The file name is made separately from a timestamp that
 * the caller supplies.
 */
#include "logging/debug_report.h"

#include "logging/log_queries.h"
#include "logging/timestamp.h"

namespace tovanta::logging {
namespace {

// The oldest records of one level, oldest first, in map form.
Json first_of_level(const std::deque<LogEntry>& entries, LogLevel level) {
  // Starts as an array, so a level without records gives [] and not null.
  Json out = Json::array();
  for (const auto& entry : entries) {
    // Stops at the limit from the front: of 25 errors, the first 20 are listed and the last 5 are
    // left out, though total_entries still counts them.
    if (out.size() == kReportRecordsPerLevel) break;
    if (entry.level == level) out.push_back(to_map_json(entry));
  }
  return out;
}

}  // namespace

Json build_debug_report(const LoggingState& state, const platform::SystemFacts& system, std::string_view app_version) {
  return state.with_entries([&](const std::deque<LogEntry>& entries) {
    const LogSummary summary = summarize(entries);
    Json report = Json::object();
    // A host or user name that cannot be had is replaced by a fixed text, so both keys are present
    // in the report.
    report["system"] = Json{{"arch", platform::build_target_arch()},
                            {"hostname", system.host_name().value_or("unknown")},
                            {"os_type", system.os_type()},
                            {"os_version", system.os_version()},
                            {"platform", platform::build_target_platform()},
                            {"username", system.user_name().value_or("Unknown")}};
    report["report_time"] = log_timestamp_now(state.clock());
    report["app_version"] = app_version;
    report["log_stats"] = Json{{"entries_by_level", Json(summary.entries_by_level)},
                               {"sources", Json(summary.sources)},
                               {"total_entries", summary.total_entries}};
    report["recent_errors"] = first_of_level(entries, LogLevel::error);
    report["recent_warnings"] = first_of_level(entries, LogLevel::warn);
    return report;
  });
}

std::string debug_report_file_name(std::string_view log_timestamp) {
  return "debug_report_" + file_name_timestamp(log_timestamp) + ".json";
}

}  // namespace tovanta::logging
