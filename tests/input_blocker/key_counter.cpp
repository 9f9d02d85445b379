// A small X client for the whole-application test of keyboard blocking: a window that takes the input focus and
// prints "press 0x<keysym>" for every key press it receives. Each line on standard input ("focus") takes the focus
// again. Prints "ready" once its window is mapped and focused.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void take_focus(xcb_connection_t* connection, xcb_window_t window) {
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

int main() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
  xcb_map_window(connection, window);
  take_focus(connection, window);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(connection), POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents != 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
      take_focus(connection, window);
      std::printf("focused\n");
      std::fflush(stdout);
    }
    while (auto* event = xcb_poll_for_event(connection)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        std::printf("press 0x%x\n", static_cast<unsigned>(xcb_key_symbols_get_keysym(symbols, press->detail, 0)));
        std::fflush(stdout);
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection) != 0) break;
  }
  xcb_key_symbols_free(symbols);
  xcb_disconnect(connection);
  return 0;
}
