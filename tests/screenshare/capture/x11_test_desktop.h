/*
 * Requests go out over one XCB connection, and the helpers that change windows or properties wait
 * in sync() before they return. Code under test with a connection of its own therefore finds the
 * finished state rather than requests still on their way. Created windows and defined monitors are
 * recorded as they succeed or are issued, and the destructor walks those records to restore the
 * server for the next test. Property names are turned into atoms by a round trip on each use.
 */
#pragma once
// A test's own connection to the X server (Xvfb) that plays the window manager's part: it creates windows, publishes
// the EWMH client list and window states, and defines RandR monitors. Everything it made is undone when it ends.

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovanta::thumbnail_test {

class X11TestDesktop {
 public:
  X11TestDesktop() {
    connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the failure shows only
    // through this check.
    if (const int error = xcb_connection_has_error(connection); error != 0)
      throw std::runtime_error("needs an X display (xcb error " + std::to_string(error) + ")");
    screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root = screen->root;
  }

  // The final sync() makes the server finish the clean-up before the connection closes, so a test
  // that starts next does not meet leftovers.
  ~X11TestDesktop() {
    xcb_delete_property(connection, root, atom("_NET_CLIENT_LIST"));
    for (const auto name : monitor_names_) xcb_randr_delete_monitor(connection, root, name);
    for (const auto window : windows_) xcb_destroy_window(connection, window);
    sync();
    xcb_disconnect(connection);
  }

  xcb_window_t make_window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                           const std::string& title, bool map = true) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->black_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    // An empty title leaves _NET_WM_NAME unset instead of setting it to an empty string.
    if (!title.empty()) set_bytes(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    if (map) xcb_map_window(connection, window);
    windows_.push_back(window);
    sync();
    return window;
  }

  void destroy_window(xcb_window_t window) {
    xcb_destroy_window(connection, window);
    // Forgetting the id keeps the destructor from destroying the same window a second time.
    std::erase(windows_, window);
    sync();
  }

  // The bytes go out unconverted as WM_NAME of type STRING, so "Caf\xE9" stays four bytes and the
  // reader has to convert it.
  void set_latin1_name(xcb_window_t window, const std::string& bytes) {
    set_bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, bytes);
    sync();
  }

  void set_atoms(xcb_window_t window, const char* name, const std::vector<xcb_atom_t>& values) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    sync();
  }

  void publish_client_list(const std::vector<xcb_window_t>& windows) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows.size()), windows.data());
    sync();
  }

  // A 1920 x 1080 monitor at the origin (it takes over the server's output) and a primary 2560 x 1440 monitor to its
  // right. False when the server cannot define monitors.
  bool define_two_monitors() {
    auto* resources =
        xcb_randr_get_screen_resources_reply(connection, xcb_randr_get_screen_resources(connection, root), nullptr);
    if (resources == nullptr) return false;
    std::vector<xcb_randr_output_t> outputs(
        xcb_randr_get_screen_resources_outputs(resources),
        xcb_randr_get_screen_resources_outputs(resources) + xcb_randr_get_screen_resources_outputs_length(resources));
    // The output ids had to be copied first, because the accessors point into this reply.
    std::free(resources);
    const bool left = define_monitor("TOVANTA-LEFT", 0, 0, 1920, 1080, false, outputs);
    // Attempted even if the left monitor failed; whichever one succeeded is still recorded for
    // deletion.
    const bool right = define_monitor("TOVANTA-RIGHT", 1920, 0, 2560, 1440, true, {});
    return left && right;
  }

  // Creates the atom if the server does not know it yet; 0 means that no reply came.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
  }

  // The server handles one connection's requests in order, so the reply to this cheap query shows
  // that all earlier ones were processed.
  void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

  xcb_connection_t* connection = nullptr;
  // Points into the connection's setup data, so it is valid only until the disconnect.
  const xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;

 private:
  void set_bytes(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, const std::string& bytes) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }

  bool define_monitor(const char* name, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                      bool primary, const std::vector<xcb_randr_output_t>& outputs) {
    // The output ids follow the fixed part directly: one output makes 24 + 4 = 28 bytes.
    const auto size = sizeof(xcb_randr_monitor_info_t) + outputs.size() * sizeof(xcb_randr_output_t);
    std::vector<std::uint8_t> buffer(size);
    auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(buffer.data());
    info->name = atom(name);
    info->primary = primary ? 1 : 0;
    info->automatic = 0;
    info->nOutput = static_cast<std::uint16_t>(outputs.size());
    info->x = x;
    info->y = y;
    info->width = width;
    info->height = height;
    // Four pixels per millimetre: 1920 x 1080 becomes 480 x 270 mm.
    info->width_in_millimeters = width / 4;
    info->height_in_millimeters = height / 4;
    if (!outputs.empty()) {
      std::memcpy(buffer.data() + sizeof(xcb_randr_monitor_info_t), outputs.data(),
                  outputs.size() * sizeof(xcb_randr_output_t));
    }
    // Sent by hand: the generated xcb_randr_set_monitor miscounts the request's length in this libxcb.
    struct {
      std::uint8_t major_opcode = 0;
      std::uint8_t minor_opcode = 0;
      std::uint16_t length = 0;
      xcb_window_t window;
    } request{.window = root};
    // xcb_send_request needs two spare entries before the ones it is given, hence parts + 2 below.
    // It also fills in the opcodes and the length, which start as 0.
    iovec parts[4] = {{}, {}, {&request, sizeof request}, {buffer.data(), buffer.size()}};
    xcb_protocol_request_t protocol{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    const xcb_void_cookie_t cookie{xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    auto* error = xcb_request_check(connection, cookie);
    const bool failed = error != nullptr;
    std::free(error);
    if (failed) return false;
    // Recorded only after the server accepted the monitor, so the destructor deletes just those
    // that exist.
    monitor_names_.push_back(info->name);
    return true;
  }

  std::vector<xcb_window_t> windows_;
  std::vector<xcb_atom_t> monitor_names_;
};

}  // namespace tovanta::thumbnail_test
