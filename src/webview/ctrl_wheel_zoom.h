#pragma once
// Ctrl+wheel zoom of browser tabs: each vertical wheel step with Ctrl held over a registered tab moves its page zoom
// one step along a fixed ladder, the step is consumed, and the web interface hears "browser://zoom-changed".
//
// Threads: the registration and the wheel handling run on the UI thread only; so does the registry of tabs.
// next_zoom_step and zoom_percent are pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/webview.h"

namespace tovanta::webview {

inline constexpr std::string_view kZoomChangedEvent = "browser://zoom-changed";

// The ladder step after the one nearest `current` (a tie keeps the lower step), up or down, held at both ends.
double next_zoom_step(double current, bool zoom_in);

// The factor times 100, rounded half away from zero and held to 0..4294967295.
std::uint32_t zoom_percent(double factor);

// {"webviewLabel", "zoomPercent"}, in this order.
OrderedJson zoom_changed_payload(const std::string& label, double factor);

// One wheel step on `view`: the next zoom factor is set, logged and sent, unless it is the current one.
platform::WheelZoomOutcome wheel_zoom(platform::AppHandle& app, const std::string& label, platform::WebView& view,
                                      bool up);

// Arms Ctrl+wheel zoom on every native surface of the view; a second call takes in the surfaces that exist now.
// The operation that webview_register_ctrl_wheel_zoom runs through run_on_webview.
Status register_ctrl_wheel_zoom(platform::AppHandle& app, const std::string& label, platform::WebView& view);

// The surfaces of the label's latest registration, as its records name them; empty when it never registered.
std::vector<std::string> ctrl_wheel_zoom_surfaces(std::string_view label);

}  // namespace tovanta::webview
