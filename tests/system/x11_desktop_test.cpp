// The X11 desktop sources against a real X server (Xvfb). The test plays the window manager's part: it creates the
// windows and publishes the active window and the client list on the root window.

#include "platform/linux/x11/x11_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>

#include "platform/linux/proc_processes.h"
#include "platform/processes.h"
#include "system/app_sources.h"
#include "system/device_status.h"

namespace tovanta {
namespace {

// Each test gets its own connection, two windows and the root properties. The desktop under test
// is not given this connection, so changes must be pushed through with sync before it is asked
// about them.
class X11Desktop : public ::testing::Test {
 protected:
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_window_t titled = 0;
  xcb_window_t untitled = 0;

  void SetUp() override {
    // xcb_connect returns an object even when it fails, so the error has to be queried separately
    // and the object still needs xcb_disconnect. A null name takes the display from the
    // environment.
    connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0) << "needs an X display";
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root = screen->root;
    titled = make_window(screen);
    untitled = make_window(screen);

    set(titled, "_NET_WM_NAME", atom("UTF8_STRING"), 8, std::string("Lesson notes \u2013 1"));
    // Both windows carry this process's id, so the application name can be checked against the
    // test binary and the two windows must merge into one running application.
    set_cardinals(titled, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
    set_cardinals(untitled, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
    // Two sizes: 16 by 16 opaque blue and 64 by 64 opaque green, as 0xAARRGGBB.
    std::vector<std::uint32_t> icon = {16, 16};
    // The property is width, height and pixels for each size in turn: 2 + 256 + 2 + 4096 = 4356
    // values. 0xFF0000FF is alpha 255 and blue 255, which must come out as the RGBA bytes 0, 0,
    // 255, 255.
    icon.insert(icon.end(), 16 * 16, 0xFF0000FF);
    icon.insert(icon.end(), {64, 64});
    icon.insert(icon.end(), 64 * 64, 0xFF00FF00);
    set_cardinals(titled, "_NET_WM_ICON", XCB_ATOM_CARDINAL, icon);
    set_cardinals(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {titled, untitled});
    set_cardinals(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {titled});
    sync();
  }

  void TearDown() override {
    if (!connection) return;
    // The windows vanish with the connection, but the root window belongs to the server and would
    // keep these properties for the next test.
    xcb_delete_property(connection, root, atom("_NET_CLIENT_LIST"));
    xcb_delete_property(connection, root, atom("_NET_ACTIVE_WINDOW"));
    sync();
    xcb_disconnect(connection);
  }

  xcb_window_t make_window(const xcb_screen_t* screen) {
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, window);
    return window;
  }

  xcb_atom_t atom(const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. Each call waits for a
    // reply, which the caller has to free. Without a reply, as on a broken connection, the result
    // is 0.
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
  }

  // The length counts items and not bytes, so passing bytes.size() is right only for format 8.
  void set(xcb_window_t window, const char* name, xcb_atom_t type, std::uint8_t format, const std::string& bytes) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, format,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }

  // Format 32 data is read as an array of 32-bit values, so the vector can be handed over as it
  // is, and the length is its number of values.
  void set_cardinals(xcb_window_t window, const char* name, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  }

  // Asks for the input focus only to wait for an answer. The server handles the requests of one
  // connection in order, so once the reply is here, all earlier property changes are in place and
  // visible to other connections.
  void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
};

TEST_F(X11Desktop, ForegroundWindowListAndIcons) {
  auto desktop = platform::x11::make_x11_desktop();
  auto foreground = desktop->foreground_window();
  ASSERT_TRUE(foreground) << foreground.error();
  // Two layers: the outer result tells whether the query worked, the inner optional whether there
  // is an active window.
  EXPECT_EQ(*foreground, std::optional<platform::DesktopWindowId>(titled));
  EXPECT_EQ(desktop->window_process_id(titled), static_cast<std::uint32_t>(::getpid()));

  auto windows = desktop->windows();
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 2u);
  // The order is that of _NET_CLIENT_LIST. The window without a name stays in the list with an
  // empty title.
  EXPECT_EQ((*windows)[0].id, titled);
  EXPECT_EQ((*windows)[0].title, "Lesson notes \u2013 1");
  EXPECT_EQ((*windows)[1].title, "");

  const auto icons = desktop->window_icons(titled);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].width, 16);
  EXPECT_EQ(icons[1].width, 64);
  EXPECT_EQ(std::vector<std::uint8_t>(icons[0].rgba.begin(), icons[0].rgba.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // A window without the icon property gives an empty list, not an error.
  EXPECT_TRUE(desktop->window_icons(untitled).empty());
}

TEST_F(X11Desktop, ForegroundApplicationAndRunningApplications) {
  auto desktop = platform::x11::make_x11_desktop();
  std::shared_ptr<const platform::Processes> processes = platform::make_processes();
  system::ForegroundSources sources{desktop, processes, system::make_window_icon_maker(desktop),
                                    std::make_shared<system::IconCache>()};
  const std::string own_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();

  auto info = system::read_foreground_app(sources);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, own_name);
  // The window offers 16 by 16 and 64 by 64, so a header of 48 by 48 shows that the icon was
  // resized on the way.
  ASSERT_TRUE(info->icon_data_url);
  // A PNG whose header says 48 by 48.
  EXPECT_TRUE(info->icon_data_url->starts_with("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAADAAAAAw"))
      << *info->icon_data_url;

  EXPECT_EQ(system::make_window_list_running_apps(desktop, processes)->list(), std::vector<std::string>{own_name});

  // The window manager names no active window.
  xcb_delete_property(connection, root, atom("_NET_ACTIVE_WINDOW"));
  // Without this round trip the desktop could still read the old active window over its own
  // connection.
  sync();
  EXPECT_EQ(system::read_foreground_app(sources), fail("No foreground window found"));
}

TEST(X11DesktopWithoutDisplay, ReportsTheConnectionFailure) {
  // Creating the desktop for a display with no server succeeds; the failure is reported by the
  // calls made on it.
  auto desktop = platform::x11::make_x11_desktop(":4711");
  auto foreground = desktop->foreground_window();
  ASSERT_FALSE(foreground);
  EXPECT_NE(foreground.error().find("cannot open the X display"), std::string::npos);
  EXPECT_FALSE(desktop->windows());
}

}  // namespace
}  // namespace tovanta
