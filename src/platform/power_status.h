#pragma once
// The machine's power supply: whether it has a system battery, its charge and whether mains power is on.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/result.h"

namespace tovanta::platform {

struct PowerStatus {
  // False on machines without a battery of their own (batteries of mice and other peripherals do not count).
  bool has_system_battery = false;
  // The charge as the system reports it; absent when unknown. Values above 100 mean unknown too.
  std::optional<unsigned> charge_percent;
  // The machine runs on mains power.
  bool on_mains = false;
};

class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // Fails with the system's text when the power status cannot be read at all.
  virtual Result<PowerStatus> read() const = 0;
};

}  // namespace tovanta::platform
