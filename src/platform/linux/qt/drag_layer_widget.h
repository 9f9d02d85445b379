#pragma once
// The start-up drag layer on Qt: a transparent child widget over a window's web view. A left press inside its
// mask asks the window system to move the window (QWindow::startSystemMove); where the window system cannot, the
// widget moves the window itself while the button is held.

#include <memory>

#include "platform/drag_layer.h"

namespace tovanta::platform::qt {

// Lays layers over the windows of the Qt shell; other windows give DragLayerFailure::no_native_window.
std::unique_ptr<DragLayerHost> make_qt_drag_layer_host();

}  // namespace tovanta::platform::qt
