#pragma once
// How the application's windows sit on the desktop, in the forms the page asks for. Plain functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/window.h"

namespace tovanta::windows {

// The style bits the page reads: 0x8 always on top, 0x20 click-through, 0x80 no task-bar entry, 0x80000 a
// translucent window.
std::uint32_t ex_style_bits(const platform::WindowStyle& style);
// "0x" and eight upper-case hexadecimal digits.
std::string hex_text(std::uint32_t value);

// The monitor that holds the largest share of `window`, or none when it overlaps no monitor.
std::optional<platform::Monitor> monitor_holding(const platform::PhysicalRect& window,
                                                 const std::vector<platform::Monitor>& monitors);

}  // namespace tovanta::windows
