#pragma once
// The raw texts that identify this machine: its board UUID and the operating system installation's machine
// identifier. Callers decide which candidate is usable; nothing here is hashed or normalised.

#include <memory>
#include <string>
#include <vector>

namespace tovanta::platform {

class MachineIdentity {
 public:
  virtual ~MachineIdentity() = default;
  // Texts that may hold the board UUID, in order (a tool's output lines, or the firmware's value); empty when the
  // source cannot be read.
  virtual std::vector<std::string> board_uuid_candidates() const = 0;
  // Texts that may hold the installation's machine identifier, in order; empty when it cannot be read.
  virtual std::vector<std::string> machine_id_candidates() const = 0;
};

}  // namespace tovanta::platform
