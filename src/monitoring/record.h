#pragma once
// The two ways other subsystems report to telemetry, as recorders they take from their constructors (the
// application's are bound to its telemetry client in monitoring/client.h). Callable from any thread; they never fail,
// never wait for the network and never throw. Without the user's consent, or with a full ingest queue, the event is
// dropped silently inside the telemetry client.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tovanta::monitoring {

// Facts of a failed call, such as {"path_name", "x"}; a later pair with the same key wins.
using ContextPairs = std::vector<std::pair<std::string, std::string>>;

// Where a failed command is reported. The application's logs "[monitoring][command] <command> failed: <error>" at
// error level and queues an "ORVEL_COMMAND_FAILURE" event whose module is the command name; the caller then returns
// its own error text unchanged. Callable from any thread.
using CommandFailureRecorder =
    std::function<void(std::string_view command, std::string_view error, const ContextPairs& pairs)>;

// Where a warning is reported. The application's queues a "warn" event with the given code, message and `extra` (in
// practice an object; its text `module`, when present, becomes the event's module) and writes no log line.
using WarningRecorder = std::function<void(std::string_view event_code, std::string_view message, Json extra)>;

// Recorders that report nothing: the defaults of services built without telemetry.
inline void ignore_command_failure(std::string_view, std::string_view, const ContextPairs&) {}
inline void ignore_warning(std::string_view, std::string_view, Json) {}

}  // namespace tovanta::monitoring
