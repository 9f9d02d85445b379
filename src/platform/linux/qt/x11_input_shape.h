#pragma once
// The regions of an X11 window (SHAPE extension). The input region decides where the window takes pointer and touch
// events (empty: every event passes to the windows below); the bounding region decides where it exists and is
// drawn. UI thread, on the shell's own X connection.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/geometry.h"

namespace tovanta::platform::qt {

enum class X11Region { bounding, input };

// Sets the region to the union of `rects` (window pixels from its top-left corner, edges clamped to what X can
// carry); nothing resets it to the default, the whole window. `step` names the caller in error texts.
Status set_x11_region(std::uint32_t window, X11Region kind, const std::optional<std::vector<PhysicalEdges>>& rects,
                      std::string_view step);

// Sets or clears the urgency hint in the window's WM_HINTS, keeping the other hints. `step` names the caller.
Status set_x11_urgency(std::uint32_t window, bool urgent, std::string_view step);
// Puts a window on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF).
Status set_x11_all_workspaces(std::uint32_t window, std::string_view step);
// Adds or removes one _NET_WM_STATE entry ("_NET_WM_STATE_SKIP_TASKBAR") in the window's property, which the window
// manager reads when the window is mapped, and asks a running window manager for the same change.
Status set_x11_net_wm_state(std::uint32_t window, std::string_view state, bool on, std::string_view step);

}  // namespace tovanta::platform::qt
