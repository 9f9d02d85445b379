#pragma once
// Logical coordinates of a page or a view in the physical pixels of the window that shows it. Any thread.

#include <cmath>
#include <cstdint>
#include <limits>

namespace tovanta::windows {

// Times the scale, rounded half away from zero, saturated to 32 bits; not-a-number gives 0.
inline std::int32_t to_physical_pixels(double logical, double scale) {
  const double value = std::round(logical * scale);
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace tovanta::windows
