#pragma once
// The debug report: one JSON document, assembled as a map, about the machine, the application version and the
// log store: counts per level, the sources, and the first (oldest) 20 error and 20 warning records.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "logging/logging_state.h"
#include "platform/system_facts.h"

namespace tovanta::logging {

inline constexpr std::size_t kReportRecordsPerLevel = 20;

// Holds the ring locked for the whole assembly, machine queries included.
Json build_debug_report(const LoggingState& state, const platform::SystemFacts& system, std::string_view app_version);

// "debug_report_{}.json" with the file-name form of a log timestamp.
std::string debug_report_file_name(std::string_view log_timestamp);

}  // namespace tovanta::logging
