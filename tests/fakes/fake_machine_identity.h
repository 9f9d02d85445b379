#pragma once
// A machine whose board UUID and machine id texts the test sets.

#include "platform/machine_identity.h"

namespace tovanta::fakes {

struct FakeMachineIdentity final : platform::MachineIdentity {
  std::vector<std::string> board;
  std::vector<std::string> machine;
  std::vector<std::string> board_uuid_candidates() const override { return board; }
  std::vector<std::string> machine_id_candidates() const override { return machine; }
};

}  // namespace tovanta::fakes
