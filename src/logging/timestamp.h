#pragma once
// The clock text of log records, exports and reports: UTC, millisecond precision, 24 characters, for example
// "2024-02-29T23:59:59.999Z". It sorts in time order as plain text.

#include <chrono>
#include <string>

#include "platform/clock.h"

namespace tovanta::logging {

// A time before 1970 is written as the epoch; sub-millisecond parts are cut off, never rounded.
std::string format_log_timestamp(std::chrono::microseconds since_epoch);

// The clock's wall time as log text.
std::string log_timestamp_now(const platform::Clock& clock);

// A log text made safe for file names: every ":" and "." becomes "-" ("2024-01-02T03-05-06-789Z").
std::string file_name_timestamp(std::string_view log_timestamp);

}  // namespace tovanta::logging
