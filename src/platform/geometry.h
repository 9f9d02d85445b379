#pragma once
// Positions, sizes and monitors of the desktop. Physical values are device pixels; logical values are physical
// values divided by the monitor's scale factor.

#include <cstdint>
#include <optional>
#include <string>

namespace tovanta::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// A rectangle in physical pixels given by its edges; right and bottom lie outside it.
struct PhysicalEdges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const PhysicalEdges&) const = default;
};

// The window system's own id of a top-level window (an X11 window id).
using NativeWindowId = std::uint64_t;

struct Monitor {
  std::optional<std::string> name;
  PhysicalRect bounds;     // the whole monitor
  PhysicalRect work_area;  // without task bars and docks
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace tovanta::platform
