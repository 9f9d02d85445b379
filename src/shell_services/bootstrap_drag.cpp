/*
 * Puts a drag layer over the main window at start-up and takes it away on "app-ready" or after a
 * timeout. Installation and "app-ready" may come in either order and meet in the shared state,
 * whose mutex decides which of them posts the removal. The removal runs on the UI thread whichever
 * side starts it. Whichever of the ready signal and the timer gets there first removes the layer,
 * and the later one finds nothing to do.
 */
#include "shell_services/bootstrap_drag.h"

#include <optional>
#include <utility>

#include "core/log.h"

namespace tovanta::shell_services {

// The layer of window "main" and its fallback timer. Touched only on the UI thread; the state and posted work
// hold it, the window's resize callback and the timer only refer to it.
struct DragLayerCell {
  platform::AppHandle& app;
  platform::Clock& clock;
  WarningRecorder record_warning;
  std::unique_ptr<platform::DragLayer> layer;
  std::optional<platform::TimerId> timer;
};

namespace {

constexpr std::string_view kBootstrapDragTarget = "Tovanta::bootstrap_drag::platform";

void layout_drag_layer(DragLayerCell& cell) {
  // Also covers a resize that arrives before the layer is stored in the cell or after it was
  // removed.
  if (!cell.layer) return;
  const auto size = cell.layer->client_size();
  if (!size) return;
  cell.layer->cover(drag_layer_region(static_cast<std::int32_t>(size->width), static_cast<std::int32_t>(size->height)));
}

// Kills the fallback timer and destroys the layer; true when there was a layer.
bool remove_drag_layer(DragLayerCell& cell) {
  // The exchange clears the stored id, so the timer is cancelled at most once.
  if (cell.timer) cell.clock.cancel(*std::exchange(cell.timer, std::nullopt));
  if (!cell.layer) return false;
  cell.layer.reset();
  return true;
}

void on_disable(DragLayerCell& cell) {
  if (remove_drag_layer(cell)) log::info(kBootstrapDragTarget, "[BootstrapDrag] Native startup drag layer disabled");
}

// Stays silent when "app-ready" has already removed the layer, so the warning is recorded only for
// a real timeout.
void on_fallback(DragLayerCell& cell) {
  if (!remove_drag_layer(cell)) return;
  log::warn(kBootstrapDragTarget, "[BootstrapDrag] app-ready not received in {}ms; removing startup drag layer",
            kDragLayerFallback.count());
  if (cell.record_warning) {
    cell.record_warning("ORVEL_BOOTSTRAP_DRAG_FALLBACK",
                        "Startup drag layer removed by fallback: app-ready never arrived",
                        Json{{"timeout_ms", kDragLayerFallback.count()}});
  }
}

// The layer goes when the UI thread gets to the posted work, after what is already queued.
bool post_drag_layer_disable(const std::shared_ptr<DragLayerCell>& cell) {
  // The posted work holds a strong reference, which keeps the cell alive until it has run.
  return cell->app.post_to_ui([cell] { on_disable(*cell); });
}

}  // namespace

// An 800x600 area gives the box 8, 8, 792, 592. At a width of 12 the inner edge would be 4, left
// of the box's start, so it becomes 9.
platform::PixelBox drag_layer_region(std::int32_t width, std::int32_t height) {
  constexpr std::int32_t kSmallest = 10;
  const auto edge = [](std::int32_t extent) {
    const std::int32_t inner = extent - kDragLayerBorder;
    return inner >= kSmallest ? inner : kSmallest - 1;
  };
  return {kDragLayerBorder, kDragLayerBorder, edge(width), edge(height)};
}

BootstrapDragState& process_bootstrap_drag_state() {
  static BootstrapDragState state;
  return state;
}

void install_bootstrap_drag_layer(BootstrapDragState& state, const BootstrapDragServices& services) {
  const auto main = services.app.window("main");
  if (!main) {
    log::warn(kBootstrapDragTarget, "[BootstrapDrag] Main window not found");
    return;
  }

  auto cell = std::make_shared<DragLayerCell>(
      DragLayerCell{services.app, services.clock, services.record_warning, nullptr, std::nullopt});
  // The layer is owned by the cell, so a strong reference in its callback would form a cycle and
  // neither would be freed.
  auto created = services.host.create_drag_layer(*main, [weak = std::weak_ptr<DragLayerCell>(cell)] {
    if (auto cell = weak.lock()) layout_drag_layer(*cell);
  });
  if (!created) {
    if (created.error() == platform::DragLayerFailure::no_native_window) {
      log::warn(kBootstrapDragTarget, "[BootstrapDrag] Failed to get main window HWND");
    } else {
      log::warn(kBootstrapDragTarget, "[BootstrapDrag] Failed to create native startup drag layer");
    }
    // Nothing has been registered in the state yet, so a later "app-ready" finds no layer waiting.
    return;
  }
  cell->layer = std::move(*created);
  layout_drag_layer(*cell);

  // The timer fires on the clock's thread; the removal itself happens on the UI thread.
  cell->timer = services.clock.call_at(services.clock.now() + kDragLayerFallback,
                                       [&app = services.app, weak = std::weak_ptr<DragLayerCell>(cell)] {
                                         // The timer refers to the application handle directly, so
                                         // the handle must outlive it. The weak reference is
                                         // resolved only on the UI thread, and a cell that is gone
                                         // by then needs no work.
                                         app.post_to_ui([weak] {
                                           if (auto cell = weak.lock()) on_fallback(*cell);
                                         });
                                       });

  bool ready_first = false;
  {
    // Checking app_ready_ and registering the cell under one lock leaves no gap in which
    // "app-ready" could be missed. The state then keeps the cell alive; if the signal came first,
    // the posted removal does.
    std::lock_guard lock(state.mutex_);
    ready_first = state.app_ready_;
    if (!ready_first) {
      state.active_ = true;
      state.waiting_ = cell;
    }
  }
  if (ready_first) post_drag_layer_disable(cell);
  log::info(kBootstrapDragTarget, "[BootstrapDrag] Native startup drag layer enabled");
}

void on_app_ready(BootstrapDragState& state) {
  std::shared_ptr<DragLayerCell> waiting;
  {
    std::lock_guard lock(state.mutex_);
    // Recorded even when no layer waits, so that a later installation removes its layer at once.
    state.app_ready_ = true;
    // Taking the cell out makes repeated signals harmless. After a fallback the cell is still
    // here, but its layer is gone, so the posted work does nothing.
    if (state.active_) waiting = std::exchange(state.waiting_, nullptr);
    state.active_ = false;
  }
  // Posted after the mutex is released, so the state is not locked during the call into the
  // application.
  if (waiting) post_drag_layer_disable(waiting);
}

}  // namespace tovanta::shell_services
