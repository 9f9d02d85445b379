#pragma once
// Owning wrappers for xcb's C handles: replies (freed with free) and connections (closed with xcb_disconnect), and
// opening a display at its default screen.

#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace tovanta::platform::x11 {

template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XcbReply<T> own(T* reply) {
  return XcbReply<T>(reply, &std::free);
}

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct OpenedDisplay {
  Connection connection;
  const xcb_screen_t* screen = nullptr;  // the default screen, owned by the connection
};

struct DisplayOpenError {
  int code = 0;  // xcb's connection error; 0 when the display has no screen
  const char* message = "";
};

// Connects to `name` (the DISPLAY variable when absent) and finds the default screen.
inline std::expected<OpenedDisplay, DisplayOpenError> open_display(const std::optional<std::string>& name) {
  int screen_number = 0;
  Connection connection(xcb_connect(name ? name->c_str() : nullptr, &screen_number));
  if (const int error = xcb_connection_has_error(connection.get()); error != 0)
    return std::unexpected(DisplayOpenError{error, "cannot open the X display"});
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected(DisplayOpenError{0, "the X display has no screen"});
  return OpenedDisplay{std::move(connection), screens.data};
}

// The connect step of the readers that reconnect on their next call after the connection broke: refuses at once
// when no display is named (`name` absent and DISPLAY unset), and words a failure with xcb's error code.
inline Result<OpenedDisplay> connect_display(const std::optional<std::string>& name) {
  if (!name && std::getenv("DISPLAY") == nullptr) return fail("no X display (DISPLAY is not set)");
  auto opened = open_display(name);
  if (!opened) {
    if (opened.error().code == 0) return fail(opened.error().message);
    return fail(std::string(opened.error().message) + " (xcb error " + std::to_string(opened.error().code) + ")");
  }
  return std::move(*opened);
}

}  // namespace tovanta::platform::x11
