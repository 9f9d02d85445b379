#pragma once
// What start-up calls of the telemetry client: the replay of a fatal report left by the previous launch, the crash
// hook, and the report of a run that failed before the event loop started.

#include <memory>
#include <string_view>

#include "core/json.h"

namespace tovanta::monitoring {

class TelemetryClient;

// Sends a pending fatal report and deletes it once delivered; blocks for at most about 3.5 seconds.
void replay_pending_fatal_report();

// Installs the process-wide crash hook, replacing the default one:
// - an uncaught exception (std::terminate) writes the pending report, logs, tries one quick send, then aborts;
// - a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), handled on an alternate stack, only writes the
//   pending report with async-signal-safe calls and leaves the sending to the next start's replay.
// Both do nothing but log when consent is off. Installing again replaces the client.
void install_crash_hook();
void install_crash_hook(std::shared_ptr<TelemetryClient> client);

// Reports a failed run ("ORVEL_RUN_FAILURE") synchronously; blocks for at most about 3.5 seconds.
void record_run_failure(std::string_view message, Json value);

}  // namespace tovanta::monitoring
