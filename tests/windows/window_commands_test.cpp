// The window family and the student overlay commands on the fake shell: label forms, strict integers, texts, log
// lines, which failures reach telemetry, hit regions, capture protection, the work area and the style text.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "commands/overlay.h"
#include "commands/window.h"
#include "fakes/capture_sink.h"
#include "ipc/ipc_fixture.h"
#include "overlay/pending_open_settings_state.h"
#include "windows/hit_regions.h"

namespace tovanta::commands {
namespace {

using platform::PhysicalEdges;

// One call of the failure reporter. The strings are owned because the reporter receives views, and
// the defaulted comparison lets tests check the whole list, order included, in a single EXPECT_EQ.
struct RecordedFailure {
  std::string command;
  std::string error;
  monitoring::ContextPairs pairs;
  bool operator==(const RecordedFailure&) const = default;
};

// The work area is 40 pixels shorter than the monitor, so a 1080-high monitor has a work area 1040
// high. This difference lets a test notice if the full monitor size is returned instead.
platform::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return platform::Monitor{"m", {{x, y}, {width, height}}, {{x, y}, {width, height - 40}}, 1.0};
}

class WindowCommands : public ipc::testing::IpcTest {
 protected:
  // Shared with the registered commands, so a test can read here what
  // window_set_capture_protection changed.
  std::shared_ptr<platform::CaptureExclusions> exclusions = std::make_shared<platform::CaptureExclusions>();
  // Guards failures, which the reporter callback writes and recorded() reads.
  std::mutex failures_mutex;
  std::vector<RecordedFailure> failures;

  void SetUp() override {
    // Two monitors side by side, the second starting at x = 1920 where the first ends. The work
    // area test depends on this layout and on the first being the primary one.
    app.monitor_list = {monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1280, 1024)};
    // The state has to be managed here, as the registration test validates the commands against
    // the managed states.
    ASSERT_TRUE(states.manage(std::make_shared<overlay::PendingOpenSettingsState>()));
    register_window_commands(commands, {exclusions, [this](std::string_view command, std::string_view error,
                                                           const monitoring::ContextPairs& pairs) {
                                          // Both views are copied into strings at once, since they
                                          // need not outlive the callback.
                                          std::lock_guard lock(failures_mutex);
                                          failures.push_back({std::string(command), std::string(error), pairs});
                                        }});
    register_overlay_commands(commands);
  }

  // The test thread is the UI thread: the posted window work runs while the reply is awaited.
  std::string command(std::string name, Json args = Json::object()) {
    // The qualified name is needed: the new variable is also called call, and inside its own
    // initializer the plain name would mean that variable.
    auto call = IpcTest::call(std::move(name), ipc::Body(std::move(args)));
    while (call.reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.run_posted();
    return ipc::testing::describe(call.reply.get());
  }

  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<RecordedFailure> recorded() {
    std::lock_guard lock(failures_mutex);
    return failures;
  }
};

TEST_F(WindowCommands, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST_F(WindowCommands, AMissingOrNullLabelIsMainAndTheReportSaysSo) {
  // Leaving the label out and passing null have to behave alike. With no window added yet, the
  // error text and the telemetry tag reveal which label the command settled on.
  for (const Json& args : {Json::object(), Json{{"label", nullptr}}}) {
    EXPECT_EQ(command("window_minimize", args), "rejected: Window 'main' not found") << args;
  }
  EXPECT_EQ(recorded(), (std::vector<RecordedFailure>(
                            2, {"window_minimize", "Window 'main' not found", {{"window_label", "main"}}})));

  // With the window present, the same null label now reaches it and the command succeeds.
  auto main = app.add_window("main");
  fakes::ScopedCapture capture;
  EXPECT_EQ(command("window_minimize", {{"label", nullptr}}), "null");
  EXPECT_TRUE(main->minimized);
  EXPECT_TRUE(capture.sink().contains("[window] Minimized window: main"));
  EXPECT_EQ(capture.sink().records().front().target, "Tovanta::commands::window");
}

// An empty string is a label like any other and does not fall back to main the way null does. The
// main window is added on purpose: if a command did fall back, it would succeed and the comparison
// would fail.
TEST_F(WindowCommands, AnEmptyLabelNamesNoWindow) {
  app.add_window("main");
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"window_show", {{"label", ""}}},
           {"window_get_state", {{"label", ""}}},
           {"window_set_bounds", {{"label", ""}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
           {"window_get_ex_style", {{"label", ""}}},
           {"window_set_capture_protection", {{"enabled", true}, {"label", ""}}}}) {
    EXPECT_EQ(command(name, args), "rejected: Window '' not found") << name;
  }
}

TEST_F(WindowCommands, IntegersAreStrict) {
  auto main = app.add_window("main");
  // The refused widths are a negative number, a fraction, a whole number written as a float, 2^32
  // (one more than 32 unsigned bits can hold), a string and null. So 800.0 is turned down although
  // its value is whole.
  for (const Json& width : {Json(-1), Json(800.5), Json(800.0), Json(4294967296), Json("800"), Json(nullptr)}) {
    const auto reply = command("window_set_size", {{"width", width}, {"height", 600}});
    EXPECT_TRUE(reply.starts_with("rejected: invalid args `width` for command `window_set_size`")) << reply;
  }
  // Zero is within range and is applied as given; there is no minimum size at this level.
  EXPECT_EQ(command("window_set_size", {{"width", 0}, {"height", 600}}), "null");
  EXPECT_EQ(main->current_bounds.size, (platform::PhysicalSize{0, 600}));
  // Positions are signed 32-bit values, and 2147483648 is one above the largest. The next check
  // shows that window_set_bounds insists on a label, where other commands would use main.
  EXPECT_TRUE(command("window_set_position", {{"x", 2147483648}, {"y", 0}}).starts_with("rejected: invalid args `x`"));
  EXPECT_TRUE(command("window_set_bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}})
                  .starts_with("rejected: invalid args `label`"));
  // Arguments that cannot be read are rejected without a telemetry report, even though main exists
  // and the command names are valid.
  EXPECT_TRUE(recorded().empty());
}

TEST_F(WindowCommands, OnlyThreeCommandsReportTheirFailures) {
  // The arguments each command needs apart from the label, which the loop adds. A new window
  // command that takes a label belongs here too, so that its choice to report or not is pinned
  // down.
  const std::vector<std::pair<std::string, Json>> calls{
      {"window_show", {}},
      {"window_hide", {}},
      {"window_focus", {}},
      {"window_center", {}},
      {"window_close", {}},
      {"window_set_title", {{"title", "t"}}},
      {"window_set_always_on_top", {{"alwaysOnTop", true}}},
      {"window_set_size", {{"width", 1}, {"height", 1}}},
      {"window_set_position", {{"x", 1}, {"y", 1}}},
      {"window_minimize", {}},
      {"window_maximize", {}},
      {"window_unmaximize", {}},
      {"window_toggle_maximize", {}},
      {"window_is_maximized", {}},
      {"window_set_fullscreen", {{"fullscreen", true}}},
      {"window_toggle_fullscreen", {}},
      {"window_is_fullscreen", {}},
      {"window_get_state", {}},
      {"window_get_bounds", {}},
      {"window_set_bounds", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}},
      {"window_bring_to_top_no_activate", {}},
      {"window_set_transparent_click", {{"transparent", true}}},
      {"window_get_ex_style", {}},
      {"window_set_capture_protection", {{"enabled", true}}},
  };
  fakes::ScopedCapture capture;
  // Each pair is copied out of the const vector, because the label is written into the arguments.
  for (auto [name, args] : calls) {
    args["label"] = "ghost";
    EXPECT_EQ(command(name, args), "rejected: Window 'ghost' not found") << name;
  }
  const monitoring::ContextPairs tag{{"window_label", "ghost"}};
  // The list is compared as a whole, so it proves both that these three reported, in the order
  // they were called, and that the other commands did not.
  EXPECT_EQ(recorded(), (std::vector<RecordedFailure>{{"window_minimize", "Window 'ghost' not found", tag},
                                                      {"window_toggle_fullscreen", "Window 'ghost' not found", tag},
                                                      {"window_get_bounds", "Window 'ghost' not found", tag}}));
  EXPECT_TRUE(capture.sink().records().empty());  // failures are not logged by the commands
}

TEST_F(WindowCommands, ThinWrappersActAndLog) {
  // The cases act on the same two windows one after another, so their order counts: hide follows
  // show, and unmaximize follows maximize, which means each undoing step starts from a state it
  // really has to change.
  auto main = app.add_window("main");
  auto other = app.add_window("timer");
  struct Case {
    std::string name;
    Json args;
    // Reads the fake window after the command has replied, so each case checks the effect as well
    // as the reply and the log line.
    std::function<bool()> done;
    std::string line;
  };
  const std::vector<Case> cases{
      {"window_show", {}, [&] { return main->visible; }, "[window] Showed window: main"},
      {"window_hide", {}, [&] { return !main->visible; }, "[window] Hid window: main"},
      {"window_focus", {{"label", "timer"}}, [&] { return other->focused; }, "[window] Focused window: timer"},
      {"window_center", {}, [&] { return main->center_count == 1; }, "[window] Centered window: main"},
      {"window_set_title",
       {{"title", ""}},
       [&] { return main->current_title.empty(); },
       "[window] Set title window: main -> "},
      {"window_set_always_on_top",
       {{"alwaysOnTop", true}},
       [&] { return main->always_on_top; },
       "[window] Set always on top window: main -> true"},
      {"window_set_position",
       {{"x", -100}, {"y", 5}},
       [&] {
         return main->current_bounds.position == platform::PhysicalPosition{-100, 5};
       },
       "[window] Set position window: main -> (-100, 5)"},
      {"window_set_size",
       {{"width", 800}, {"height", 600}},
       [&] {
         return main->current_bounds.size == platform::PhysicalSize{800, 600};
       },
       "[window] Set size window: main -> (800x600)"},
      {"window_maximize", {}, [&] { return main->maximized; }, "[window] Maximized window: main"},
      {"window_unmaximize", {}, [&] { return !main->maximized; }, "[window] Unmaximized window: main"},
      {"window_set_fullscreen",
       {{"fullscreen", true}},
       [&] { return main->fullscreen; },
       "[window] Set fullscreen window: main -> true"},
      {"window_set_transparent_click",
       {{"label", "timer"}, {"transparent", true}},
       [&] { return other->ignore_cursor_events; },
       "[window] Set transparent click: timer -> true"},
      {"window_set_bounds",
       {{"label", "timer"}, {"x", -100}, {"y", 0}, {"width", 300}, {"height", 200}},
       [&] {
         return other->current_bounds == platform::PhysicalRect{{-100, 0}, {300, 200}};
       },
       "[window] Set bounds: timer -> (-100, 0, 300x200)"},
  };
  // A new capture for each case keeps the count of one limited to that case's command. The ASSERT
  // on the count protects the access to the first record below it.
  for (const auto& c : cases) {
    fakes::ScopedCapture capture;
    EXPECT_EQ(command(c.name, c.args), "null") << c.name;
    EXPECT_TRUE(c.done()) << c.name;
    ASSERT_EQ(capture.sink().records().size(), 1u) << c.name;
    EXPECT_EQ(capture.sink().records()[0].message, c.line);
    EXPECT_EQ(capture.sink().records()[0].level, log::Level::info);
  }
  // Reads back what the last case set on the timer window, so this line depends on
  // window_set_bounds being the final change to it. The text comparison also fixes the order of
  // the keys.
  EXPECT_EQ(command("window_get_bounds", {{"label", "timer"}}), R"({"x":-100,"y":0,"width":300,"height":200})");
}

TEST_F(WindowCommands, TogglesReplyAndLogTheNewState) {
  app.add_window("main");
  fakes::ScopedCapture capture;
  // The reply is the state after the toggle, and the is_ query that follows agrees with it.
  EXPECT_EQ(command("window_toggle_maximize"), "true");
  EXPECT_EQ(command("window_is_maximized"), "true");
  EXPECT_EQ(command("window_toggle_maximize"), "false");
  EXPECT_EQ(command("window_toggle_fullscreen"), "true");
  EXPECT_EQ(command("window_is_fullscreen"), "true");
  EXPECT_EQ(command("window_toggle_fullscreen"), "false");
  std::vector<std::string> lines;
  for (const auto& record : capture.sink().records()) lines.push_back(record.message);
  // Six commands ran but four lines are expected: the two queries log nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"[window] Toggle maximize window: main -> true",
                                             "[window] Toggle maximize window: main -> false",
                                             "[window] Toggle fullscreen window: main -> true",
                                             "[window] Toggle fullscreen window: main -> false"}));
}

TEST_F(WindowCommands, StateOfAHiddenWindow) {
  auto main = app.add_window("main");
  main->visible = false;
  main->minimized = true;
  // A hidden and minimized window can still be queried. Comparing the raw text fixes the key names
  // too, which are in snake case here although the command arguments use camel case.
  EXPECT_EQ(
      command("window_get_state"),
      R"({"is_maximized":false,"is_minimized":true,"is_fullscreen":false,"is_visible":false,"is_focused":false})");
}

TEST_F(WindowCommands, ClosingMainAsksTheCloseHandler) {
  auto main = app.add_window("main");
  int asked = 0;
  // The handler refuses, so the reply "null" means only that closing was asked for. The window
  // stays, which a direct destroy would not have allowed.
  main->set_close_request_handler([&asked] {
    ++asked;
    return platform::CloseDecision::keep_open;
  });
  EXPECT_EQ(command("window_close"), "null");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(main->destroyed);
}

TEST_F(WindowCommands, BringToTopShowsWithoutTakingTheFocus) {
  auto canvas = app.add_window("drawingCanvas");
  auto palette = app.add_window("drawingControl");
  // Focus is given to the other window first, so that a raise that steals it would be visible in
  // both windows' state.
  canvas->focused = true;
  EXPECT_EQ(command("window_bring_to_top_no_activate", {{"label", "drawingControl"}}), "null");
  EXPECT_TRUE(palette->visible);
  EXPECT_TRUE(palette->always_on_top);
  EXPECT_EQ(palette->quiet_raise_count, 1);
  EXPECT_EQ(palette->focus_count, 0);
  EXPECT_TRUE(canvas->focused);
}

// Regions come in as objects or as arrays of left, top, right, bottom, in logical units, and are
// multiplied by the window's scale before rounding.
TEST_F(WindowCommands, HitRegionsAreScaledIntoPhysicalPixels) {
  auto bar = app.add_window("floatingBar");
  struct Case {
    double scale;
    Json regions;
    std::vector<PhysicalEdges> rects;
  };
  // At scale 1.5, 10.3 gives 15.45 and becomes 15, and 100.5 gives 150.75 and becomes 151. In the
  // second case 2.5 rounds up to 3, the negative edges become 0, and 1e12 is cut to the largest
  // signed 32-bit value. Equal rectangles are kept twice, and an unknown key is ignored.
  const std::vector<Case> cases{
      {1.5, Json::array({{{"left", 10.3}, {"top", 0}, {"right", 100.5}, {"bottom", 40}}}), {{15, 0, 151, 60}}},
      {1.0, Json::array({Json::array({2.5, -5, 1e12, -0.4})}), {{3, 0, 2147483647, 0}}},
      {1.0,
       Json::array({Json::array({0, 0, 50, 50}), {{"left", 0}, {"top", 0}, {"right", 50}, {"bottom", 50}}}),
       {{0, 0, 50, 50}, {0, 0, 50, 50}}},
      {2.0,
       Json::array({{{"left", 1}, {"top", 1}, {"right", 2}, {"bottom", 2}, {"extra", "ignored"}}}),
       {{2, 2, 4, 4}}},
  };
  for (const auto& c : cases) {
    bar->scale = c.scale;
    EXPECT_EQ(command("floatingbar_set_hit_regions", {{"regions", c.regions}, {"label", "floatingBar"}}), "null");
    // Must be an ASSERT, as the next line dereferences the shape.
    ASSERT_TRUE(bar->shape.has_value()) << c.regions;
    EXPECT_EQ(*bar->shape, c.rects) << c.regions;
  }
  EXPECT_TRUE(bar->frameless);

  // An empty list gives the whole window back; the frame stays away.
  EXPECT_EQ(command("floatingbar_set_hit_regions", {{"regions", Json::array()}, {"label", "floatingBar"}}), "null");
  // No regions means no shape at all, not a shape with zero rectangles, which would leave nothing
  // to hit.
  EXPECT_FALSE(bar->shape.has_value());
  EXPECT_TRUE(bar->frameless);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(WindowCommands, HitRegionArgumentsAndLabelsAreChecked) {
  auto lower = app.add_window("floatingbar");
  // Too few values, too many, not a list, a missing edge, and a number given as a string. No
  // window named floatingBar exists yet, so getting the argument error shows that the regions are
  // checked before the window is looked up.
  for (const Json& region : {Json::array({0, 0, 50}), Json::array({0, 0, 50, 50, 1}), Json("x"),
                             Json{{"left", 0}, {"top", 0}, {"right", 50}}, Json::array({0, 0, "50", 50})}) {
    const auto reply = command("floatingbar_set_hit_regions", {{"regions", {region}}, {"label", "floatingBar"}});
    EXPECT_TRUE(reply.starts_with("rejected: invalid args `regions`")) << reply;
  }
  const Json one = Json::array({Json::array({0, 0, 5, 5})});
  // Labels are compared with their case: floatingbar is not accepted although a window of that
  // name exists, and the two checks after this show it was left untouched.
  EXPECT_EQ(command("floatingbar_set_hit_regions", {{"regions", one}, {"label", "floatingbar"}}),
            "rejected: Unsupported overlay window label");
  EXPECT_FALSE(lower->frameless);
  EXPECT_FALSE(lower->shape.has_value());
  // The label is supported, but its window is missing. The wording differs from the "Window '...'
  // not found" of the general window commands, and so does the one for student-overlay below.
  EXPECT_EQ(command("floatingbar_set_hit_regions", {{"regions", one}, {"label", "floatingBar"}}),
            "rejected: floatingBar window not found");
  EXPECT_EQ(command("floatingbar_set_hit_regions", {{"regions", one}, {"label", "student-overlay"}}),
            "rejected: student-overlay window not found");
}

// Calls the conversion directly because JSON has no way to write NaN. NaN and values far below
// zero give 0, and 1e300 is held at the largest signed 32-bit value instead of overflowing in the
// conversion.
TEST(HitRegionScaling, NotANumberIsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(windows::to_physical({nan, -1e300, 1e300, 2.5}, 1.0), (PhysicalEdges{0, 0, 2147483647, 3}));
  EXPECT_EQ(windows::to_physical({-2.5, 0, 0, 0}, 1.0).left, 0);
}

TEST_F(WindowCommands, CaptureProtectionIsReadBackFromTheExclusions) {
  auto main = app.add_window("main");
  // The exclusions are keyed by the window's native id, so it is taken before the fake is told to
  // fail further down.
  const auto id = *main->native_id_result;
  {
    fakes::ScopedCapture capture;
    // The reply is the protection state after the change, not a plain "null". With no label given,
    // the command acts on main.
    EXPECT_EQ(command("window_set_capture_protection", {{"enabled", true}}), "true");
    EXPECT_TRUE(exclusions->contains(id));
    EXPECT_TRUE(capture.sink().contains(
        "[window] Dashboard capture protection: label=main, enabled=true, affinity=0x00000001"));
  }
  {
    fakes::ScopedCapture capture;
    EXPECT_EQ(command("window_set_capture_protection", {{"enabled", false}, {"label", "main"}}), "false");
    EXPECT_FALSE(exclusions->contains(id));
    EXPECT_TRUE(capture.sink().contains(
        "[window] Dashboard capture protection: label=main, enabled=false, affinity=0x00000000"));
  }
  // Without a native id there is nothing to exclude, so the error is passed on. Protection was
  // switched off just before, so the empty set shows that the failed call added nothing.
  main->native_id_result = fail("the window is closed");
  EXPECT_EQ(command("window_set_capture_protection", {{"enabled", true}}), "rejected: the window is closed");
  EXPECT_TRUE(exclusions->windows().empty());
}

TEST_F(WindowCommands, WorkAreaOfTheMonitorHoldingMostOfTheWindow) {
  auto bar = app.add_window("floatingBar");
  // Both areas are 40 pixels shorter than their monitors, as monitor_at sets them up.
  const std::string primary = R"({"x":0,"y":0,"width":1920,"height":1040})";
  const std::string second = R"({"x":1920,"y":0,"width":1280,"height":984})";
  struct Case {
    Json args;
    platform::PhysicalRect window;
    std::string area;
  };
  // A window from x = 1800 to 2200 has 120 pixels on the first monitor and 280 on the second, so
  // the second wins. From 1700 to 2100 it is 220 against 180, and the first wins. A missing, null
  // or unknown label, or a window on no monitor, gives the primary area instead of an error.
  const std::vector<Case> cases{
      {Json::object(), {}, primary},
      {{{"label", nullptr}}, {}, primary},
      {{{"label", "nobody"}}, {}, primary},
      {{{"label", "floatingBar"}}, {{1800, 0}, {400, 100}}, second},  // 280 of 400 on the second
      {{{"label", "floatingBar"}}, {{1700, 0}, {400, 100}}, primary},
      {{{"label", "floatingBar"}}, {{-5000, -5000}, {100, 100}}, primary},  // on none
  };
  for (const auto& c : cases) {
    bar->current_bounds = c.window;
    EXPECT_EQ(command("get_work_area", c.args), c.area) << c.args;
  }
}

TEST_F(WindowCommands, ExStyleIsAlwaysTenCharacters) {
  auto bar = app.add_window("floatingBar");
  struct Case {
    bool on_top, click_through, skip_taskbar, translucent;
    std::string text;
  };
  // One row for each flag alone ties it to its bit, and the last row sets them all: 0x8 + 0x20 +
  // 0x80 = 0xA8, plus 0x80000. The text is padded to eight digits after 0x, even when no flag is
  // set.
  for (const auto& c : std::vector<Case>{{false, false, false, false, "0x00000000"},
                                         {true, false, false, false, "0x00000008"},
                                         {false, true, false, false, "0x00000020"},
                                         {false, false, true, false, "0x00000080"},
                                         {false, false, false, true, "0x00080000"},
                                         {true, true, true, true, "0x000800A8"}}) {
    bar->always_on_top = c.on_top;
    bar->ignore_cursor_events = c.click_through;
    // These two flags are read from the definition the window was made with, while the two above
    // are its current state.
    bar->definition.skip_taskbar = c.skip_taskbar;
    bar->definition.transparent = c.translucent;
    EXPECT_EQ(command("window_get_ex_style", {{"label", "floatingBar"}}), "\"" + c.text + "\"");
  }
}

// Adds nothing to the fixture; deriving from it gives the overlay tests their own suite name with
// the same setup and helpers.
class OverlayCommands : public WindowCommands {};

TEST_F(OverlayCommands, InfoIsAnyObjectOrAnEmptyArray) {
  auto overlay = app.add_window("student-overlay");
  overlay->visible = false;  // created hidden
  // A number, a string, a non-empty array and a boolean are refused. The window starting hidden
  // and staying so shows that the argument is checked before anything is shown.
  for (const Json& info : {Json(5), Json("x"), Json::array({1}), Json(true)}) {
    const auto reply = command("show_student_overlay", {{"info", info}});
    EXPECT_TRUE(reply.starts_with("rejected: invalid args `info` for command `show_student_overlay`")) << reply;
  }
  EXPECT_FALSE(overlay->visible);
  struct Case {
    Json args;
    std::string line;
  };
  // Leaving info out and passing null log the short line, while an empty array counts as info
  // given and logs the longer one, just like a filled object.
  for (const auto& c :
       std::vector<Case>{{Json::object(), "[overlay] Student overlay shown"},
                         {{{"info", nullptr}}, "[overlay] Student overlay shown"},
                         {{{"info", Json::array()}},
                          "[overlay] Student overlay shown (info provided but not displayed in current UI)"},
                         {{{"info", {{"name", "Kim"}, {"studentId", "s1"}, {"avatarUrl", "https://a/b.png"}}}},
                          "[overlay] Student overlay shown (info provided but not displayed in current UI)"}}) {
    fakes::ScopedCapture capture;
    EXPECT_EQ(command("show_student_overlay", c.args), "null");
    ASSERT_EQ(capture.sink().records().size(), 1u);
    EXPECT_EQ(capture.sink().records()[0].message, c.line);
    EXPECT_EQ(capture.sink().records()[0].target, "Tovanta::commands::overlay");
  }
  EXPECT_TRUE(overlay->visible);
  EXPECT_TRUE(overlay->focused);
  using Emitted = fakes::FakeAppHandle::Emitted;
  // One event for each of the four accepted calls and none for the rejected ones. The payload is
  // "null" in all of them, so the student's details are not sent on to the overlay.
  EXPECT_EQ(app.emitted(), std::vector<Emitted>(4, Emitted{"student-overlay", "student-overlay:shown", "null"}));

  fakes::ScopedCapture capture;
  EXPECT_EQ(command("hide_student_overlay"), "null");
  EXPECT_FALSE(overlay->visible);
  EXPECT_TRUE(capture.sink().contains("[overlay] Student overlay hidden"));
}

TEST_F(OverlayCommands, WithoutTheOverlayOnlyTheHandRaiseStateSucceeds) {
  EXPECT_EQ(command("show_student_overlay"), "rejected: student-overlay window not found");
  EXPECT_EQ(command("hide_student_overlay"), "rejected: student-overlay window not found");
  fakes::ScopedCapture capture;
  // No overlay window has been added, yet the command succeeds, because it only emits an event
  // addressed to that label and does not look the window up.
  EXPECT_EQ(command("update_hand_raise_state", {{"isRaised", true}}), "null");
  EXPECT_EQ(command("update_hand_raise_state", {{"isRaised", false}}), "null");
  EXPECT_TRUE(
      command("update_hand_raise_state", {{"isRaised", "true"}}).starts_with("rejected: invalid args `isRaised`"));
  using Emitted = fakes::FakeAppHandle::Emitted;
  // The call with the string "true" left no event behind, as its argument was refused first.
  EXPECT_EQ(app.emitted(), (std::vector<Emitted>{{"student-overlay", "student-overlay:hand-raise-state", "true"},
                                                 {"student-overlay", "student-overlay:hand-raise-state", "false"}}));
  EXPECT_TRUE(capture.sink().contains("[overlay] Hand raise state updated: true"));
  // Logged at debug level, unlike the window commands, whose lines are at info.
  EXPECT_EQ(capture.sink().records()[0].level, log::Level::debug);
}

}  // namespace
}  // namespace tovanta::commands
