#pragma once
// The parts of an overlay window that stay visible and clickable: rectangles in the page's logical pixels, turned
// into the window's physical pixels. Plain functions; any thread.

#include "core/json.h"
#include "platform/geometry.h"

namespace tovanta::windows {

// Logical pixels from the window's top-left corner; right and bottom lie outside the region.
struct HitRegion {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool operator==(const HitRegion&) const = default;
};

// left * scale etc., rounded half away from zero, saturated to 32 bits (not-a-number gives 0), negatives raised
// to 0.
platform::PhysicalEdges to_physical(const HitRegion& region, double scale);

}  // namespace tovanta::windows

namespace tovanta::json {

// An object with the four keys (others ignored) or an array of exactly four numbers: left, top, right, bottom.
template <>
struct Reader<windows::HitRegion> {
  static Result<windows::HitRegion> read(const Json& value);
};

}  // namespace tovanta::json
