/*
 * Reads hit regions from JSON and scales them to physical pixels. The reader checks shape and
 * number types only; negative edges pass it and are raised to 0 later, in to_physical.
 */
#include "windows/hit_regions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "windows/pixels.h"

namespace tovanta::windows {

namespace {

// Negative pixels lie outside the window: raised to 0.
std::int32_t to_pixel(double logical, double scale) {
  return std::max<std::int32_t>(0, to_physical_pixels(logical, scale));
}

}  // namespace

// Each edge is rounded on its own, so regions that share a logical edge share the physical one:
// 10.5 at scale 1.5 is 15.75 and becomes 16 for both.
platform::PhysicalEdges to_physical(const HitRegion& region, double scale) {
  return {to_pixel(region.left, scale), to_pixel(region.top, scale), to_pixel(region.right, scale),
          to_pixel(region.bottom, scale)};
}

}  // namespace tovanta::windows

namespace tovanta::json {

Result<windows::HitRegion> Reader<windows::HitRegion>::read(const Json& value) {
  constexpr std::array<const char*, 4> kKeys{"left", "top", "right", "bottom"};
  std::array<double, 4> edges{};
  if (value.is_array()) {
    if (value.size() != kKeys.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct HitRegion with 4 elements");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto edge = json::read<double>(value[i]);
      if (!edge) return fail(std::move(edge.error()));
      edges[i] = *edge;
    }
  } else if (value.is_object()) {
    // Keys are read in the order of kKeys, so with several bad edges the error is that of the
    // first.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto edge = json::field<double>(value, kKeys[i]);
      if (!edge) return fail(std::move(edge.error()));
      edges[i] = *edge;
    }
  } else {
    return fail(invalid_type(value, "struct HitRegion"));
  }
  return windows::HitRegion{edges[0], edges[1], edges[2], edges[3]};
}

}  // namespace tovanta::json
