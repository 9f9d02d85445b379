// The X11 screen layout against a real X server (Xvfb). The test plays the window manager's part: it creates the
// windows, publishes the client list and window states, and defines the RandR monitors.

#include "platform/linux/x11/layout/x11_screen_layout.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "screenshare/capture/source_lists.h"
#include "x11_test_desktop.h"

namespace tovanta {
namespace {

using platform::DesktopRect;
using platform::MonitorFallback;

class X11ScreenLayout : public ::testing::Test, protected thumbnail_test::X11TestDesktop {};

TEST_F(X11ScreenLayout, MonitorsInRandrOrderWithThePrimaryFlag) {
  if (!define_two_monitors()) GTEST_SKIP() << "the server cannot define RandR monitors";
  auto layout = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop());
  auto monitors = layout->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  // The server lists its monitors in its own order; both calls must give the same one.
  EXPECT_EQ(layout->monitors()->front().id, monitors->front().id);
  const auto& left = (*monitors)[0].rect.left == 0 ? (*monitors)[0] : (*monitors)[1];
  const auto& right = (*monitors)[0].rect.left == 0 ? (*monitors)[1] : (*monitors)[0];
  EXPECT_EQ(left.rect, (DesktopRect{0, 0, 1920, 1080}));
  EXPECT_FALSE(left.is_primary);
  EXPECT_EQ(right.rect, (DesktopRect{1920, 0, 4480, 1440}));
  EXPECT_TRUE(right.is_primary);

  struct Case {
    std::int32_t x, y;
    MonitorFallback fallback;
    std::optional<std::int32_t> left_edge;  // of the monitor expected
  };
  const Case cases[] = {
      {1920, 10, MonitorFallback::none, 1920},      // the shared edge belongs to the right-hand monitor
      {1919, 10, MonitorFallback::none, 0},         //
      {100, 1200, MonitorFallback::none, {}},       // below the shorter monitor
      {100, 1200, MonitorFallback::nearest, 0},     // 121 px from the left one, 1821 from the right one
      {100, 1200, MonitorFallback::primary, 1920},  //
      {-50, -50, MonitorFallback::nearest, 0},
  };
  for (const auto& c : cases) {
    const auto found = layout->monitor_from_point(c.x, c.y, c.fallback);
    EXPECT_EQ(found ? std::optional(found->rect.left) : std::nullopt, c.left_edge) << c.x << "," << c.y;
  }
}

// The virtual server's RandR lists its one screen without naming a primary output: that screen is listed as the
// primary display, and capture that asks for no particular monitor takes it.
TEST_F(X11ScreenLayout, WithoutARandrPrimaryTheOneScreenIsListedAndCapturedAsPrimary) {
  auto layout = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop());
  auto monitors = layout->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().rect, (DesktopRect{0, 0, 4480, 1440}));
  EXPECT_TRUE(monitors->front().is_primary);

  const auto displays = screenshare::capture::display_list(*layout);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].name, "Display 1 (Primary) - 4480x1440");
  EXPECT_TRUE(displays[0].is_primary);

  EXPECT_EQ(platform::primary_monitor(*layout).value_or(platform::CaptureMonitor{}).id, monitors->front().id);
  screenshare::capture::CaptureConfig config;
  config.screen_index = 5;  // no such monitor: the primary one
  auto target = screenshare::capture::create_capture_item(config, *layout);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->monitor, monitors->front().id);
}

TEST_F(X11ScreenLayout, TopLevelWindowsFromTheClientList) {
  const auto plain = make_window(10, 20, 300, 200, "Worksheet");
  const auto hidden = make_window(0, 0, 150, 150, "Minimised");
  const auto unmapped = make_window(0, 0, 150, 150, "", /*map=*/false);
  set_atoms(hidden, "_NET_WM_STATE", {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_HIDDEN")});
  set_latin1_name(unmapped, "Caf\xE9");
  const auto stray = make_window(0, 0, 50, 50, "Not a client");
  publish_client_list({plain, hidden, unmapped});

  auto layout = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop());
  auto windows = layout->top_level_windows();
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 3u);
  EXPECT_EQ((*windows)[0].id, plain);
  EXPECT_EQ((*windows)[0].title, "Worksheet");
  EXPECT_TRUE((*windows)[0].visible);
  EXPECT_FALSE((*windows)[0].minimized);
  EXPECT_EQ((*windows)[0].rect, (DesktopRect{10, 20, 310, 220}));
  EXPECT_TRUE((*windows)[1].minimized);
  EXPECT_EQ((*windows)[2].title, "Caf\u00E9");
  EXPECT_FALSE((*windows)[2].visible);

  EXPECT_TRUE(layout->window_exists(plain));
  EXPECT_TRUE(layout->window_exists(stray));
  destroy_window(plain);
  EXPECT_FALSE(layout->window_exists(plain));
  EXPECT_FALSE(layout->window_exists(0));
  // A client list naming a window that is gone leaves it out.
  ASSERT_EQ(layout->top_level_windows()->size(), 2u);
}

// The picker's lists over the real layout: the filters see what the window manager published.
TEST_F(X11ScreenLayout, PickerListsOnTheRealDesktop) {
  if (!define_two_monitors()) GTEST_SKIP() << "the server cannot define RandR monitors";
  const auto listed = make_window(10, 20, 300, 200, "Worksheet");
  const auto shell = make_window(10, 20, 300, 200, "Program Manager");
  const auto narrow = make_window(10, 20, 99, 400, "Narrow");
  const auto minimised = make_window(10, 20, 300, 200, "Minimised");
  set_atoms(minimised, "_NET_WM_STATE", {atom("_NET_WM_STATE_HIDDEN")});
  const auto unmapped = make_window(10, 20, 300, 200, "Unmapped", /*map=*/false);
  const auto untitled = make_window(10, 20, 300, 200, "");
  const auto below_left = make_window(100, 1200, 200, 200, "Below the left monitor");
  const auto on_right = make_window(2000, 1200, 200, 200, "Second monitor");
  publish_client_list({listed, shell, narrow, minimised, unmapped, untitled, below_left, on_right});

  auto layout = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop());
  const auto windows = screenshare::capture::capturable_windows(*layout);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].hwnd, listed);
  EXPECT_EQ(windows[0].title, "Worksheet");
  EXPECT_EQ(windows[0].width, 300);
  EXPECT_EQ(windows[0].height, 200);
  EXPECT_EQ(windows[1].hwnd, on_right);

  const auto displays = screenshare::capture::display_list(*layout);
  ASSERT_EQ(displays.size(), 2u);
  for (const auto& display : displays) {
    const bool left = display.x == 0;
    EXPECT_EQ(display.name,
              "Display " + std::to_string(display.index + 1) + (left ? " - 1920x1080" : " (Primary) - 2560x1440"));
    EXPECT_EQ(display.is_primary, !left);
  }
  // Index n of the list is the monitor that screen index n captures.
  const auto monitors = layout->monitors();
  ASSERT_TRUE(monitors);
  for (std::uint32_t i = 0; i < displays.size(); ++i) {
    screenshare::capture::CaptureConfig config;
    config.screen_index = i;
    auto target = screenshare::capture::create_capture_item(config, *layout);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->monitor, (*monitors)[i].id);
    EXPECT_EQ((*monitors)[i].rect.left, displays[i].x);
  }
}

TEST(X11ScreenLayoutWithoutDisplay, ReportsTheConnectionFailure) {
  auto layout = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop(":4711"), ":4711");
  auto monitors = layout->monitors();
  ASSERT_FALSE(monitors);
  EXPECT_NE(monitors.error().find("cannot open the X display"), std::string::npos);
  EXPECT_FALSE(layout->top_level_windows());
  EXPECT_EQ(layout->monitor_from_point(0, 0, MonitorFallback::primary), std::nullopt);
  EXPECT_FALSE(layout->window_exists(1));
}

// Run by its own test under a server started without RandR.
TEST(X11ScreenLayoutWithoutRandr, TheRootWindowIsTheOnePrimaryMonitor) {
  if (std::getenv("TOVANTA_TEST_NO_RANDR") == nullptr) GTEST_SKIP() << "needs a server without RandR";
  auto layout = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop());
  auto monitors = layout->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().rect, (DesktopRect{0, 0, 1024, 768}));
  EXPECT_TRUE(monitors->front().is_primary);
}

}  // namespace
}  // namespace tovanta
