#pragma once
// Positions, sizes and monitors as the page API writes them. A position or size is tagged with its unit:
// {"Logical": {"x": 1500, "y": 900}} or {"Physical": {"width": 2250, "height": 1350}}. Logical values are turned
// into physical pixels with the window's scale factor, rounded half away from zero. Any thread.

#include "core/json.h"
#include "core/result.h"
#include "platform/geometry.h"

namespace tovanta::framework {

Result<platform::PhysicalPosition> physical_position(const Json& value, double scale);
Result<platform::PhysicalSize> physical_size(const Json& value, double scale);

Json position_json(platform::PhysicalPosition position);
Json size_json(platform::PhysicalSize size);
// {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}
Json monitor_json(const platform::Monitor& monitor);

}  // namespace tovanta::framework
