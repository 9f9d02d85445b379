#pragma once
// The IPC commands through which the web interface configures telemetry: monitoring_configure,
// monitoring_set_auth and monitoring_set_consent.

#include <memory>

#include "ipc/command_registry.h"
#include "monitoring/client.h"

namespace tovanta::commands {

// Registers the three synchronous monitoring commands on `telemetry` (the process-wide client in the application).
void register_monitoring_commands(ipc::CommandRegistry& commands,
                                  std::shared_ptr<monitoring::TelemetryClient> telemetry);

}  // namespace tovanta::commands
