#pragma once
// The loop that the shortcut drain thread and the keyboard grab helper share: whatever a grab brings in on the X
// connection is read and dropped. Runs on the thread that calls it and blocks there.

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace tovanta::platform::x11 {

// Reads and drops the connection's events until `stop` becomes readable (never when it is -1) or the connection
// breaks.
inline void drop_events_until(xcb_connection_t* connection, int stop) {
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(connection), POLLIN, 0}, pollfd{stop, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {  // poll skips an entry whose descriptor is -1
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    while (auto* event = xcb_poll_for_event(connection)) std::free(event);
    if (xcb_connection_has_error(connection) != 0) return;
  }
}

}  // namespace tovanta::platform::x11
