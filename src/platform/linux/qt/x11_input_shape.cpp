#include "platform/linux/qt/x11_input_shape.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace tovanta::platform::qt {

Status set_x11_input_passthrough(std::uint32_t window, bool passthrough) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return fail("set_ignore_cursor_events: no X11 display");
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  if (shape == nullptr || !shape->present) return fail("set_ignore_cursor_events: the X server has no SHAPE extension");
  xcb_void_cookie_t cookie;
  if (passthrough) {
    cookie = xcb_shape_rectangles_checked(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                                          window, 0, 0, 0, nullptr);
  } else {
    cookie = xcb_shape_mask_checked(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
  }
  if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return fail("set_ignore_cursor_events: X11 error " + std::to_string(code));
  }
  return {};
}

}  // namespace tovanta::platform::qt
