/*
 * Turns window styles into the bits and text the page reads, and picks the monitor a window mostly
 * lies on by comparing overlap areas.
 */
#include "windows/layering.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace tovanta::windows {

namespace {

// The four bits do not overlap, so they combine freely: topmost and click-through give 0x28, shown
// as "0x00000028".
constexpr std::uint32_t kTopmost = 0x8;
constexpr std::uint32_t kClickThrough = 0x20;
constexpr std::uint32_t kNoTaskbarEntry = 0x80;
constexpr std::uint32_t kTranslucent = 0x80000;

// Length shared by two spans, in 64 bits to leave room for the sums. Without the floor of 0, two
// negative gaps would multiply to a positive area.
std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b, std::int64_t length_b) {
  return std::max<std::int64_t>(0, std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b));
}

}  // namespace

std::uint32_t ex_style_bits(const platform::WindowStyle& style) {
  return (style.always_on_top ? kTopmost : 0) | (style.click_through ? kClickThrough : 0) |
         (style.skip_taskbar ? kNoTaskbarEntry : 0) | (style.translucent ? kTranslucent : 0);
}

std::string hex_text(std::uint32_t value) { return fmt::format("0x{:08X}", value); }

std::optional<platform::Monitor> monitor_holding(const platform::PhysicalRect& window,
                                                 const std::vector<platform::Monitor>& monitors) {
  std::optional<platform::Monitor> best;
  std::int64_t best_area = 0;
  for (const auto& monitor : monitors) {
    const auto& m = monitor.bounds;
    const std::int64_t area = overlap(window.position.x, window.size.width, m.position.x, m.size.width) *
                              overlap(window.position.y, window.size.height, m.position.y, m.size.height);
    // Strictly greater: on a tie the earlier monitor stays, and an area of 0 is not chosen.
    if (area > best_area) {
      best_area = area;
      best = monitor;
    }
  }
  return best;
}

}  // namespace tovanta::windows
