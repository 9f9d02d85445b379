#pragma once
// The IPC commands of the device status: battery, foreground application with its icon, running applications.

#include <memory>

#include "ipc/command_registry.h"
#include "platform/power_status.h"
#include "system/device_status.h"

namespace tovanta::commands {

struct DeviceStatusServices {
  std::shared_ptr<const platform::PowerSource> power;
  system::ForegroundSources foreground;  // its icon cache lives as long as the registered commands
  std::shared_ptr<system::RunningApps> running_apps;
};

// Registers the five asynchronous device_status_ commands. Their routines block the runtime worker that runs
// them while the system is asked.
void register_device_status_commands(ipc::CommandRegistry& commands, DeviceStatusServices services);

}  // namespace tovanta::commands
