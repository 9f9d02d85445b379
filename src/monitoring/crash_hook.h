#pragma once
// The process-wide crash hook of the telemetry client. The start-up installs it with the application's client,
// after replaying the fatal report the previous launch left (TelemetryClient::replay_pending_fatal_report).

#include <memory>

namespace tovanta::monitoring {

class TelemetryClient;

// Installs the process-wide crash hook, replacing the default one:
// - an uncaught exception (std::terminate) writes the pending report, logs, tries one quick send, then aborts;
// - a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), handled on an alternate stack, only writes the
//   pending report with async-signal-safe calls and leaves the sending to the next start's replay.
// Both do nothing but log when consent is off. Installing again replaces the client.
void install_crash_hook(std::shared_ptr<TelemetryClient> client);

}  // namespace tovanta::monitoring
