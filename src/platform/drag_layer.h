#pragma once
// A transparent native layer over the content of a window: a left-button press inside its press region starts a
// system move of the window. It lets the user move a window whose pages cannot yet be dragged themselves.
//
// Threads: every call, and the resize callback, on the UI thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "platform/geometry.h"
#include "platform/window.h"

namespace tovanta::platform {

// A rectangle by its edges, in physical pixels of a window's client area; right and bottom are exclusive.
struct PixelBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const PixelBox&) const = default;
};

class DragLayer {
 public:
  // Destroying the layer takes it off its window; nothing happens when the window is already gone.
  virtual ~DragLayer() = default;
  // The size of the window's client area in physical pixels; nothing when it cannot be read.
  virtual std::optional<PhysicalSize> client_size() const = 0;
  // Covers the whole client area, on top of the window's other content, and takes presses only inside `region`;
  // presses elsewhere reach the content below.
  virtual void cover(const PixelBox& region) = 0;
};

enum class DragLayerFailure {
  no_native_window,  // the window has no native window of this platform
  create_failed,     // the layer could not be made
};

class DragLayerHost {
 public:
  virtual ~DragLayerHost() = default;
  // Lays a new layer over `window`, 1 by 1 pixel until it is covered. `on_resized` runs each time the window's
  // client area changes size, until the layer is destroyed.
  virtual std::expected<std::unique_ptr<DragLayer>, DragLayerFailure> create_drag_layer(
      Window& window, std::function<void()> on_resized) = 0;
};

}  // namespace tovanta::platform
