#pragma once
// The start-up drag layer: until the pages of window "main" report "app-ready", a transparent layer over the
// window lets the user move it by pressing anywhere but an 8-pixel border. A 15-second fallback removes the layer
// when "app-ready" never comes, and reports that to telemetry. "app-ready" may come before or after the layer is
// installed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/json.h"
#include "platform/app_handle.h"
#include "platform/clock.h"
#include "platform/drag_layer.h"

namespace tovanta::shell_services {

inline constexpr std::chrono::milliseconds kDragLayerFallback{15000};
inline constexpr std::int32_t kDragLayerBorder = 8;

// The press region of a client area `width` by `height` pixels: 8 pixels in from every edge; its right and bottom
// edges never come below 10 (9 then), so a small window keeps a region of at least one pixel.
platform::PixelBox drag_layer_region(std::int32_t width, std::int32_t height);

// A warning recorder of the telemetry client in the application.
using WarningRecorder = std::function<void(std::string_view code, std::string_view message, Json extra)>;

struct DragLayerCell;
struct BootstrapDragServices;

// The hand-over between "app-ready" and the installation. One per process (process_bootstrap_drag_state).
class BootstrapDragState {
 public:
  BootstrapDragState() = default;
  BootstrapDragState(const BootstrapDragState&) = delete;
  BootstrapDragState& operator=(const BootstrapDragState&) = delete;

 private:
  friend void install_bootstrap_drag_layer(BootstrapDragState&, const BootstrapDragServices&);
  friend void on_app_ready(BootstrapDragState&);

  std::mutex mutex_;
  bool active_ = false;                     // a layer waits for "app-ready"
  std::shared_ptr<DragLayerCell> waiting_;  // its cell, while active
  bool app_ready_ = false;                  // never reset
};

BootstrapDragState& process_bootstrap_drag_state();

struct BootstrapDragServices {
  platform::AppHandle& app;
  platform::Clock& clock;  // the fallback timer
  platform::DragLayerHost& host;
  WarningRecorder record_warning;
};

// UI thread, once, after window "main" exists. Every failure is logged as a warning and leaves no layer.
void install_bootstrap_drag_layer(BootstrapDragState& state, const BootstrapDragServices& services);

// The listener of "app-ready"; any thread, any number of times. Removes a waiting layer (through the UI thread).
void on_app_ready(BootstrapDragState& state);

}  // namespace tovanta::shell_services
