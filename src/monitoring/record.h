#pragma once
// The two ways other subsystems report to telemetry. Callable from any thread; they never fail, never wait for the
// network and never throw. They reach the telemetry client the start-up installed (install_process_telemetry in
// monitoring/client.h) and do nothing while none is. Without the user's consent, or with a full ingest queue, the
// event is dropped silently inside the telemetry client.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tovanta::monitoring {

// Facts of a failed call, such as {"path_name", "x"}; a later pair with the same key wins.
using ContextPairs = std::vector<std::pair<std::string, std::string>>;

// Where a failed command is reported; record_command_failure in the application, a recording fake in tests.
// Callable from any thread.
using CommandFailureRecorder =
    std::function<void(std::string_view command, std::string_view error, const ContextPairs& pairs)>;

// Logs "[monitoring][command] <command> failed: <error>" at error level and queues an "ORVEL_COMMAND_FAILURE"
// event whose module is the command name. The caller then returns its own error text unchanged.
void record_command_failure(std::string_view command, std::string_view error, const ContextPairs& pairs = {});

// Queues a "warn" event with the given code, message and `extra` (in practice an object; its text `module`, when
// present, becomes the event's module). Writes no log line.
void record_monitoring_warning(std::string_view event_code, std::string_view message, Json extra);

}  // namespace tovanta::monitoring
