/*
 * Writes each command failure as one error-level log line that leaves out the context pairs, and
 * accepts monitoring warnings without doing anything.
 */
#include "monitoring/record.h"

#include "core/log.h"

namespace tovanta::monitoring {

namespace {
constexpr std::string_view kTarget = "Tovanta::commands::diagnostics";
}

void record_command_failure(std::string_view command, std::string_view error, const ContextPairs&) {
  log::error(kTarget, "[monitoring][command] {} failed: {}", command, error);
}

void record_monitoring_warning(std::string_view, std::string_view, Json) {}

}  // namespace tovanta::monitoring
