/*
 * Turns Ctrl+wheel steps into page zoom along a fixed ladder. Registration hands the view a
 * callback that leads to wheel_zoom, which reads the current factor, picks the neighbouring step,
 * sets it and emits the change. Registration also records the view's surfaces by label in a list
 * that lives as long as the process. That list has no lock, so it must stay on the UI thread.
 */
#include "webview/ctrl_wheel_zoom.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/log.h"

namespace tovanta::webview {

namespace {

constexpr std::string_view kCtrlWheelZoomTarget = "Tovanta::commands::webview";

// Must stay in ascending order: next_zoom_step takes the neighbouring index as the next larger or
// smaller zoom.
constexpr std::array<double, 17> kZoomLadder = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

// One entry per label, in the order of each label's first registration; never removed.
struct ZoomEntry {
  std::string label;
  // Each surface is written as "id:class_name", including those where the installation failed.
  std::vector<std::string> surfaces;
};

std::vector<ZoomEntry>& zoom_registry() {
  static std::vector<ZoomEntry> entries;  // UI thread only
  return entries;
}

}  // namespace

double next_zoom_step(double current, bool zoom_in) {
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < kZoomLadder.size(); ++i) {
    // The strict comparison keeps the lower step on a tie. A factor of 1.2 is nearest to 1.25, so
    // zooming in gives 1.5 and zooming out gives 1.1.
    if (std::abs(kZoomLadder[i] - current) < std::abs(kZoomLadder[nearest] - current)) nearest = i;
  }
  if (zoom_in) return kZoomLadder[std::min(nearest + 1, kZoomLadder.size() - 1)];
  return kZoomLadder[nearest == 0 ? 0 : nearest - 1];
}

std::uint32_t zoom_percent(double factor) {
  const double percent = std::round(factor * 100.0);
  // Converting a NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast. Rounding first also absorbs binary fractions: 1.1 becomes 110.
  if (std::isnan(percent) || percent <= 0) return 0;
  if (percent >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(percent);
}

OrderedJson zoom_changed_payload(const std::string& label, double factor) {
  OrderedJson payload = OrderedJson::object();
  payload["webviewLabel"] = label;
  payload["zoomPercent"] = zoom_percent(factor);
  return payload;
}

platform::WheelZoomOutcome wheel_zoom(platform::AppHandle& app, const std::string& label, platform::WebView& view,
                                      bool up) {
  const double current = view.zoom_factor();
  const double next = next_zoom_step(current, up);
  // At an end of the ladder the step returns the same value, for example 5.0 when zooming in, and
  // neither a log line nor an event follows. The tolerance allows for a view that reports its
  // factor slightly off.
  if (std::abs(next - current) < 0.001) return platform::WheelZoomOutcome::unchanged;
  view.set_zoom_factor(next);
  log::info(kCtrlWheelZoomTarget, "[webview] Ctrl+wheel zoom '{}' {:.0f}%", label, next * 100.0);
  app.emit(kZoomChangedEvent, zoom_changed_payload(label, next));
  return platform::WheelZoomOutcome::zoomed;
}

Status register_ctrl_wheel_zoom(platform::AppHandle& app, const std::string& label, platform::WebView& view) {
  auto surfaces = view.filter_ctrl_wheel(
      [&app, label](platform::WebView& sender, bool up) { return wheel_zoom(app, label, sender, up); });
  // Returning here leaves the label's earlier record as it was.
  if (!surfaces) return fail("ParentWindow: " + surfaces.error());

  std::vector<std::string> names;
  int registered = 0;
  int refreshed = 0;
  for (const auto& surface : *surfaces) {
    names.push_back(fmt::format("{}:{}", surface.id, surface.class_name));
    switch (surface.state) {
      case platform::WheelFilterTarget::State::registered:
        ++registered;
        break;
      case platform::WheelFilterTarget::State::refreshed:
        ++refreshed;
        break;
      // A surface that fails is only logged; the others keep working and the registration still
      // succeeds.
      case platform::WheelFilterTarget::State::failed:
        log::debug(kCtrlWheelZoomTarget, "[webview] Failed to install Ctrl+wheel subclass for '{}' hwnd={} class={}",
                   label, surface.id, surface.class_name);
        break;
    }
  }

  auto& entries = zoom_registry();
  auto entry = std::ranges::find(entries, label, &ZoomEntry::label);
  // Inserting may move the whole vector, so the iterator is taken again from insert.
  if (entry == entries.end()) entry = entries.insert(entries.end(), ZoomEntry{label, {}});
  // The list is replaced, not merged, so surfaces that no longer exist drop out.
  entry->surfaces = names;

  const std::string list = fmt::format("{}", fmt::join(names, ", "));
  // Only a call that armed a new surface is logged at info level; repeated calls that merely
  // refresh stay at debug level.
  if (registered > 0) {
    log::info(kCtrlWheelZoomTarget,
              "[webview] Ctrl+wheel native subclass ensured for '{}' registered={} refreshed={} hwnds=[{}]", label,
              registered, refreshed, list);
  } else {
    log::debug(kCtrlWheelZoomTarget, "[webview] Ctrl+wheel native subclass refreshed for '{}' refreshed={} hwnds=[{}]",
               label, refreshed, list);
  }
  return {};
}

std::vector<std::string> ctrl_wheel_zoom_surfaces(std::string_view label) {
  const auto& entries = zoom_registry();
  const auto entry = std::ranges::find(entries, label, &ZoomEntry::label);
  // Returns a copy, which a later registration does not change.
  return entry == entries.end() ? std::vector<std::string>{} : entry->surfaces;
}

}  // namespace tovanta::webview
