#pragma once
// A power supply described by the test; `status` may hold an error text.

#include "platform/power_status.h"

namespace tovanta::fakes {

struct FakePowerSource final : platform::PowerSource {
  Result<platform::PowerStatus> status = platform::PowerStatus{};
  Result<platform::PowerStatus> read() const override { return status; }
};

}  // namespace tovanta::fakes
