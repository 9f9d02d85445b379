#pragma once
// The machine identity read from the firmware and the installation. Linux implementation; only the composition root
// and tests create it.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/machine_identity.h"

namespace tovanta::platform {

struct MachineIdentityFiles {
  std::filesystem::path board_uuid = "/sys/class/dmi/id/product_uuid";  // readable by root only on most machines
  std::vector<std::filesystem::path> machine_id = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
};

// The real machine: the firmware's board UUID where readable, and the installation's machine id.
std::unique_ptr<MachineIdentity> make_machine_identity(MachineIdentityFiles files = {});

}  // namespace tovanta::platform
