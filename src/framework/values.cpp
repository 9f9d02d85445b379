/*
 * Converts between the page's JSON and the platform's geometry types. On the way in, the unit tag
 * is taken off first, then two numbers are read, and the scale is applied to logical values alone.
 * On the way out, numbers are written as stored and carry no unit tag, so a page must add one
 * before sending such a value back.
 */
#include "framework/values.h"

#include <algorithm>

#include "windows/pixels.h"

namespace tovanta::framework {

namespace {

struct Tagged {
  const Json* body = nullptr;
  bool logical = false;
};

// `body` points into `value`, so the result must not outlive that JSON. An object with a second
// key is refused even if one key is a valid tag.
Result<Tagged> tagged(const Json& value, std::string_view what) {
  if (value.is_object() && value.size() == 1) {
    if (auto it = value.find("Logical"); it != value.end()) return Tagged{&*it, true};
    if (auto it = value.find("Physical"); it != value.end()) return Tagged{&*it, false};
  }
  return fail(std::string("invalid ") + std::string(what) + ": expected {\"Logical\": ...} or {\"Physical\": ...}");
}

Result<double> number(const Json& body, std::string_view key) { return json::field<double>(body, key); }

}  // namespace

Result<platform::PhysicalPosition> physical_position(const Json& value, double scale) {
  auto t = tagged(value, "position");
  if (!t) return fail(t.error());
  auto x = number(*t->body, "x");
  auto y = number(*t->body, "y");
  if (!x || !y) return fail(!x ? x.error() : y.error());
  // At scale 1.5 a logical 101 gives 151.5 and so 152; a physical 101 stays 101.
  const double factor = t->logical ? scale : 1.0;
  return platform::PhysicalPosition{windows::to_physical_pixels(*x, factor), windows::to_physical_pixels(*y, factor)};
}

Result<platform::PhysicalSize> physical_size(const Json& value, double scale) {
  auto t = tagged(value, "size");
  if (!t) return fail(t.error());
  auto width = number(*t->body, "width");
  auto height = number(*t->body, "height");
  if (!width || !height) return fail(!width ? width.error() : height.error());
  const double factor = t->logical ? scale : 1.0;
  const auto pixels = [&](double v) {
    // Negative sizes become 0 before the cast; as an unsigned number, -5 would turn into
    // 4294967291.
    return static_cast<std::uint32_t>(std::max(0, windows::to_physical_pixels(v, factor)));
  };
  return platform::PhysicalSize{pixels(*width), pixels(*height)};
}

Json position_json(platform::PhysicalPosition position) { return Json{{"x", position.x}, {"y", position.y}}; }

Json size_json(platform::PhysicalSize size) { return Json{{"width", size.width}, {"height", size.height}}; }

Json monitor_json(const platform::Monitor& monitor) {
  return Json{{"name", monitor.name ? Json(*monitor.name) : Json()},
              {"position", position_json(monitor.bounds.position)},
              {"size", size_json(monitor.bounds.size)},
              {"workArea",
               {{"position", position_json(monitor.work_area.position)}, {"size", size_json(monitor.work_area.size)}}},
              {"scaleFactor", monitor.scale_factor}};
}

}  // namespace tovanta::framework
