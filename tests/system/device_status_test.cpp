/*
 * Checks the battery, foreground-app and running-apps queries, first as plain functions and then
 * as commands that reply with JSON text. The foreground path goes from a window id to its process
 * id, to the executable path, to the name without extension and on to an icon drawn by PowerShell
 * and cached. The fixture shares its fakes with the registered commands, so changing a fake alters
 * the next reply. PowerShell answers are used up in order, so a test must queue them in the order
 * in which its commands will run.
 */
#include "commands/device_status.h"

#include <gtest/gtest.h>

#include "fakes/fake_desktop.h"
#include "fakes/fake_power_source.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_processes.h"
#include "ipc/ipc_fixture.h"
#include "system/app_sources.h"
#include "system/powershell.h"

namespace tovanta::system {
namespace {

using platform::PowerStatus;
using platform::ProcessOutput;
using platform::ProcessPathError;

// A false first field overrides the other two and gives -1 and not charging. Otherwise a level
// from 0 to 100 passes through, while a missing one, 101 or 255 becomes -1; the charging flag is
// kept even when the level is unknown.
TEST(ReadBatteryStatus, Table) {
  const struct {
    PowerStatus status;
    std::int32_t level;
    bool charging;
  } cases[] = {
      {{false, 100, true}, -1, false},  // a desktop on mains power
      {{true, std::nullopt, true}, -1, true}, {{true, 255, true}, -1, true}, {{true, 100, false}, 100, false},
      {{true, 101, false}, -1, false},        {{true, 0, true}, 0, true},    {{true, 57, false}, 57, false},
  };
  for (const auto& c : cases) {
    fakes::FakePowerSource power;
    power.status = c.status;
    auto battery = read_battery_status(power);
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->level, c.level);
    EXPECT_EQ(battery->charging, c.charging);
  }
  // The system's own error text is dropped in favour of one fixed message.
  fakes::FakePowerSource broken;
  broken.status = fail("Permission denied (os error 13)");
  EXPECT_EQ(read_battery_status(broken), fail("Failed to get system power status"));
}

// Both kinds of slash separate folders, whatever the platform. Just the last extension is cut, a
// leading dot doesn't start one, and the rest is trimmed: " spaced .exe" becomes " spaced " and
// then "spaced", whereas " .exe" leaves a blank and so no name.
TEST(ExecutableStem, Table) {
  const struct {
    std::string_view path;
    std::optional<std::string> stem;
  } cases[] = {
      {"C:\\Program Files\\Chrome\\chrome.exe", "chrome"},
      {"/usr/lib/firefox/firefox", "firefox"},
      {"C:\\apps\\my.tool.exe", "my.tool"},
      {"C:\\apps\\.hidden", ".hidden"},
      {"C:\\apps\\ spaced .exe", "spaced"},
      {"C:\\apps\\ .exe", std::nullopt},
      {"C:\\apps\\", std::nullopt},
      {"/usr/bin/..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_stem(c.path), c.stem) << c.path;
}

// The device-status commands over fakes, with the PowerShell sources as on Windows.
class DeviceStatusCommands : public ipc::testing::IpcTest {
 public:
  // Held by shared pointers because the registered commands keep using the same objects that the
  // tests change.
  std::shared_ptr<fakes::FakePowerSource> power = std::make_shared<fakes::FakePowerSource>();
  std::shared_ptr<fakes::FakeDesktop> desktop = std::make_shared<fakes::FakeDesktop>();
  std::shared_ptr<fakes::FakeProcesses> processes = std::make_shared<fakes::FakeProcesses>();
  std::shared_ptr<fakes::FakeProcessRunner> runner = std::make_shared<fakes::FakeProcessRunner>();

  // Window 7 belongs to process 900, whose path holds both a plain apostrophe and the curly U+2019
  // for the quoting test. It is also called between table rows to undo what the previous row
  // changed.
  void arrange_defaults() {
    power->status = PowerStatus{true, 80, true};
    desktop->foreground = std::optional<platform::DesktopWindowId>(7);
    desktop->window_list = std::vector<platform::DesktopWindow>{{7, 900, "Docs"}};
    processes->executables[900] = "C:\\Users\\O'Brien\\Kim\u2019s\\editor.exe";
  }

 protected:
  // Runs before each test on a new fixture, so the icon cache starts empty every time. The icon
  // maker and the app list share one runner and therefore one queue of answers.
  void SetUp() override {
    arrange_defaults();
    commands::register_device_status_commands(
        commands, {power,
                   {desktop, processes, make_powershell_icon_maker(runner), std::make_shared<IconCache>()},
                   make_powershell_running_apps(runner)});
  }

  int powershell_runs() const { return static_cast<int>(runner->commands().size()); }
};

TEST_F(DeviceStatusCommands, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST_F(DeviceStatusCommands, GoldenReplies) {
  // The icon answer comes first because the foreground command is asked first. Its surrounding
  // white space must be gone before it is put into the data URL.
  runner->script("powershell", ProcessOutput{0, "  iVBORw0KGgo=\r\n", ""});
  runner->script("powershell", ProcessOutput{0, "chrome\r\n   \r\neditor\r\n\r\nchrome\r\n", ""});
  EXPECT_EQ(answer("device_status_get_foreground_app_info", Json::object()),
            R"({"name":"editor","iconDataUrl":"data:image/png;base64,iVBORw0KGgo="})");
  // Blank lines are dropped, but order and duplicates stay as PowerShell printed them, so "chrome"
  // appears twice.
  EXPECT_EQ(answer("device_status_get_running_apps", Json::object()), R"(["chrome","editor","chrome"])");
  EXPECT_EQ(answer("device_status_get_battery", Json::object()), R"({"level":80,"charging":true})");
  EXPECT_EQ(answer("device_status_get_foreground_app", Json::object()), R"("editor")");
  // One answer is enough for the full status: the icon of this path is already cached, which
  // leaves the app list as the only run.
  runner->script("powershell", ProcessOutput{0, "editor\n", ""});
  EXPECT_EQ(answer("device_status_get_status", Json::object()),
            R"({"batteryLevel":80,"batteryCharging":true,"foregroundApp":"editor",)"
            R"("foregroundAppIcon":"data:image/png;base64,iVBORw0KGgo=","runningApps":["editor"]})");
}

TEST_F(DeviceStatusCommands, IconScriptGetsTheEscapedPathAndIsCachedOncePerExecutable) {
  runner->script("powershell", ProcessOutput{0, "QUJD\n", ""});
  EXPECT_EQ(answer("device_status_get_foreground_app_info", Json::object()),
            R"({"name":"editor","iconDataUrl":"data:image/png;base64,QUJD"})");
  ASSERT_EQ(powershell_runs(), 1);
  const auto script = runner->commands()[0].args.at(3);
  // PowerShell also accepts U+2019 as a single quote, so it has to be doubled just like the plain
  // apostrophe, or the path literal would end early.
  EXPECT_NE(script.find("$path = 'C:\\Users\\O''Brien\\Kim\u2019\u2019s\\editor.exe'"), std::string::npos);
  EXPECT_EQ(runner->commands()[0].creation_flags, kCreateNoWindow);

  // No second answer is queued; the same reply with the run count still at 1 shows that the icon
  // came from the cache.
  EXPECT_EQ(answer("device_status_get_foreground_app_info", Json::object()),
            R"({"name":"editor","iconDataUrl":"data:image/png;base64,QUJD"})");
  EXPECT_EQ(powershell_runs(), 1);
}

// Caching the null would hide the icon from then on. The second request must therefore run
// PowerShell again and pick up the good answer.
TEST_F(DeviceStatusCommands, EmptyIconOutputIsNullAndNotCached) {
  runner->script("powershell", ProcessOutput{1, " \r\n", "Exception calling ExtractAssociatedIcon"});
  EXPECT_EQ(answer("device_status_get_foreground_app_info", Json::object()), R"({"name":"editor","iconDataUrl":null})");
  runner->script("powershell", ProcessOutput{0, "QUJD", ""});
  EXPECT_EQ(answer("device_status_get_foreground_app_info", Json::object()),
            R"({"name":"editor","iconDataUrl":"data:image/png;base64,QUJD"})");
  EXPECT_EQ(powershell_runs(), 2);
}

TEST_F(DeviceStatusCommands, ForegroundFailuresReplyNull) {
  const struct {
    const char* what;
    // Takes the fixture by reference to its own class, which is why the fakes have to be public
    // members: protected ones can't be reached that way from a derived test.
    std::function<void(DeviceStatusCommands&)> arrange;
    std::string_view error;
  } cases[] = {
      {"no window", [](auto& t) { t.desktop->foreground = std::optional<platform::DesktopWindowId>{}; },
       "No foreground window found"},
      {"no process",
       [](auto& t) {
         // The window is listed, but process id 0 counts as having no process.
         t.desktop->window_list = std::vector<platform::DesktopWindow>{{7, 0, ""}};
       },
       "No foreground process found"},
      {"cannot open",
       [](auto& t) {
         t.processes->executables[900] =
             std::unexpected(ProcessPathError{ProcessPathError::Step::open, "Access is denied. (os error 5)"});
       },
       "Failed to open foreground process: Access is denied. (os error 5)"},
      {"cannot resolve",
       [](auto& t) {
         // The step stored in the error selects the wording, "open" here giving way to "resolve",
         // and the system text is appended after it.
         t.processes->executables[900] =
             std::unexpected(ProcessPathError{ProcessPathError::Step::resolve, "Permission denied (os error 13)"});
       },
       "Failed to resolve foreground process path: Permission denied (os error 13)"},
      {"empty path", [](auto& t) { t.processes->executables[900] = "  "; }, "Foreground process path is empty"},
  };
  for (const auto& c : cases) {
    arrange_defaults();
    c.arrange(*this);
    // Calls the reader directly, with a cache of its own, because the commands do not pass these
    // error texts on.
    ForegroundSources sources{desktop, processes, make_powershell_icon_maker(runner), std::make_shared<IconCache>()};
    EXPECT_EQ(read_foreground_app(sources), fail(std::string(c.error))) << c.what;
  }
  // The commands turn all of them into null; the status still answers.
  arrange_defaults();
  desktop->foreground = std::optional<platform::DesktopWindowId>{};
  EXPECT_EQ(answer("device_status_get_foreground_app_info", Json::object()), "null");
  EXPECT_EQ(answer("device_status_get_foreground_app", Json::object()), "null");
  runner->script("powershell", ProcessOutput{0, "explorer\n", ""});
  EXPECT_EQ(answer("device_status_get_status", Json::object()),
            R"({"batteryLevel":80,"batteryCharging":true,"foregroundApp":null,"foregroundAppIcon":null,)"
            R"("runningApps":["explorer"]})");
}

TEST_F(DeviceStatusCommands, WithoutPowerShell) {
  runner->script("powershell", fail("No such file or directory (os error 2)"));
  EXPECT_EQ(answer("device_status_get_running_apps", Json::object()),
            "rejected: Failed to get running apps: No such file or directory (os error 2)");
  // The status needs two failing answers, one for the icon and one for the app list. Neither
  // rejects it: the icon turns into null and the list into an empty array, although the
  // running-apps command alone is rejected for the same error.
  runner->script("powershell", fail("No such file or directory (os error 2)"));
  runner->script("powershell", fail("No such file or directory (os error 2)"));
  EXPECT_EQ(answer("device_status_get_status", Json::object()),
            R"({"batteryLevel":80,"batteryCharging":true,"foregroundApp":"editor","foregroundAppIcon":null,)"
            R"("runningApps":[]})");
}

// The battery is read first, and its failure ends the whole status. The zero count proves that
// neither the icon nor the app list was started.
TEST_F(DeviceStatusCommands, BatteryFailureFailsTheStatusBeforeAnythingElse) {
  power->status = fail("broken");
  EXPECT_EQ(answer("device_status_get_battery", Json::object()), "rejected: Failed to get system power status");
  EXPECT_EQ(answer("device_status_get_status", Json::object()), "rejected: Failed to get system power status");
  EXPECT_EQ(powershell_runs(), 0);
}

// Process 11 drops out for its empty title and window 5 for its process id 0. Windows 3 and 4
// belong to different processes that are both named "Firefox", so they merge into one entry.
TEST(WindowListRunningApps, TitledWindowsOncePerProcessNameSortedByName) {
  auto desktop = std::make_shared<fakes::FakeDesktop>();
  auto processes = std::make_shared<fakes::FakeProcesses>();
  desktop->window_list =
      std::vector<platform::DesktopWindow>{{1, 10, "Terminal"},   {2, 11, ""},      {3, 12, "Page - Browser"},
                                           {4, 13, "Other page"}, {5, 0, "Orphan"}, {6, 14, "Notes"}};
  processes->names = {{10, "xterm"}, {11, "panel"}, {12, "Firefox"}, {13, "Firefox"}, {14, "gedit"}};
  auto apps = make_window_list_running_apps(desktop, processes)->list();
  EXPECT_EQ(apps, (std::vector<std::string>{"Firefox", "gedit", "xterm"}));

  // The same desktop object now fails, and its error gets the same prefix as a failed PowerShell
  // run.
  desktop->window_list = fail("no X display (DISPLAY is not set)");
  EXPECT_EQ(make_window_list_running_apps(desktop, processes)->list(),
            fail("Failed to get running apps: no X display (DISPLAY is not set)"));
}

}  // namespace
}  // namespace tovanta::system
