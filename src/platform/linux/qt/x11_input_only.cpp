/*
 * Drives an input-only X11 window over the xcb connection that Qt owns. create() makes the window
 * unmapped, so it takes no input until show() maps it and restacks it on top. Each operation ends
 * with a flush, so its requests leave at once instead of waiting for other traffic on the
 * connection. The requests are unchecked: an error from the server is not reported to the caller.
 */
#include "platform/linux/qt/x11_input_only.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>

namespace tovanta::platform::qt {
namespace {

xcb_connection_t* shell_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_connection_t* as_connection(void* connection) { return static_cast<xcb_connection_t*>(connection); }

// A zero width or height is a BadValue error in X, so the lower bound is 1: 0 becomes 1 and 70000
// becomes 65535.
std::uint16_t extent(std::int32_t size) { return static_cast<std::uint16_t>(std::clamp<std::int32_t>(size, 1, 65535)); }

// Clamped before the cast, which alone would wrap: 40000 gives 32767 here, not -25536.
std::int16_t coordinate(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

}  // namespace

std::unique_ptr<X11InputOnlyWindow> X11InputOnlyWindow::create(const PhysicalRect& rect) {
  xcb_connection_t* connection = shell_connection();
  if (connection == nullptr) return nullptr;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) return nullptr;
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t values[] = {1};  // override-redirect
  // X demands depth 0 and border width 0 for an input-only window and answers anything else with
  // BadMatch.
  xcb_create_window(connection, 0, window, screen->root, coordinate(rect.position.x), coordinate(rect.position.y),
                    extent(static_cast<std::int32_t>(rect.size.width)),
                    extent(static_cast<std::int32_t>(rect.size.height)), 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_flush(connection);
  return std::unique_ptr<X11InputOnlyWindow>(new X11InputOnlyWindow(connection, window));
}

X11InputOnlyWindow::~X11InputOnlyWindow() {
  // The connection is the application's: gone with it at exit, when there is nothing left to destroy.
  if (shell_connection() != as_connection(connection_)) return;
  xcb_destroy_window(as_connection(connection_), window_);
  xcb_flush(as_connection(connection_));
}

void X11InputOnlyWindow::show() {
  xcb_map_window(as_connection(connection_), window_);
  shown_ = true;
  // Also flushes the map request above, so show() needs no flush of its own.
  raise();
}

void X11InputOnlyWindow::hide() {
  xcb_unmap_window(as_connection(connection_), window_);
  xcb_flush(as_connection(connection_));
  shown_ = false;
}

void X11InputOnlyWindow::raise() {
  const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(as_connection(connection_), window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
  xcb_flush(as_connection(connection_));
}

void X11InputOnlyWindow::set_rect(const PhysicalRect& rect) {
  // The values must stand in the order of the mask bits: x, y, width, height. A negative
  // coordinate is sign-extended to 32 bits (-5 becomes 0xFFFFFFFB) and the server uses the low 16.
  const std::uint32_t values[] = {
      static_cast<std::uint32_t>(coordinate(rect.position.x)), static_cast<std::uint32_t>(coordinate(rect.position.y)),
      extent(static_cast<std::int32_t>(rect.size.width)), extent(static_cast<std::int32_t>(rect.size.height))};
  xcb_configure_window(as_connection(connection_), window_,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(as_connection(connection_));
}

}  // namespace tovanta::platform::qt
