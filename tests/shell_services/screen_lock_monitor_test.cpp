// The screen-lock monitor on a fake application handle and a fake session-lock source.

#include "shell_services/screen_lock_monitor.h"

#include <gtest/gtest.h>

#include "fakes/capture_sink.h"
#include "fakes/fake_session_lock.h"
#include "fakes/fake_shell.h"

namespace tovanta::shell_services {
namespace {

using Emitted = fakes::FakeAppHandle::Emitted;

// The window "main" has to exist before the monitor is installed, because without it the source
// isn't started. The source text given to each report must come out unchanged in the payload.
TEST(ScreenLockMonitor, EachLockAndUnlockBecomesOneEventWithLockedThenSource) {
  fakes::ScopedCapture capture;
  fakes::FakeAppHandle app;
  app.add_window("main");
  fakes::FakeSessionLockSource source;
  std::vector<Json> heard;
  // Registered before the monitor, so that both reports are counted.
  app.listen("system://screen-lock-changed", [&](const platform::AppEvent& event) { heard.push_back(event.payload); });

  install_screen_lock_monitor(app, source);
  source.report(true, "logind-session-notification");
  source.report(false, "screensaver-notification");

  EXPECT_EQ(
      app.emitted(),
      (std::vector<Emitted>{
          {std::nullopt, "system://screen-lock-changed", R"({"locked":true,"source":"logind-session-notification"})"},
          {std::nullopt, "system://screen-lock-changed", R"({"locked":false,"source":"screensaver-notification"})"},
      }));
  EXPECT_EQ(heard.size(), 2u);  // native listeners hear it too
  EXPECT_TRUE(capture.sink().contains("[ScreenLockMonitor] fake session notification registered"));
  EXPECT_TRUE(capture.sink().contains("[ScreenLockMonitor] Emitted lock state change: locked=true"));
  EXPECT_TRUE(capture.sink().contains("[ScreenLockMonitor] Emitted lock state change: locked=false"));
  // This runs over the complete capture, so one stray warning or a record with another target
  // fails the test.
  for (const auto& record : capture.sink().records()) {
    EXPECT_EQ(record.target, "Tovanta");
    EXPECT_EQ(record.level, log::Level::info);
  }
}

// The failure is set before installation, since that is when the source is started. Later reports
// must then have no effect, and the single record is a warning that carries the source's own error
// text.
TEST(ScreenLockMonitor, AFailedRegistrationEmitsNothingAndDisturbsNothingElse) {
  fakes::ScopedCapture capture;
  fakes::FakeAppHandle app;
  auto main = app.add_window("main");
  int ready = 0;
  app.listen("app-ready", [&](const platform::AppEvent&) { ++ready; });
  fakes::FakeSessionLockSource source;
  source.start_result = fail("no session lock notifications on D-Bus");

  install_screen_lock_monitor(app, source);
  source.report(true);
  source.report(false);

  EXPECT_TRUE(app.emitted().empty());
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].message,
            "[ScreenLockMonitor] Failed to register session notification: no session lock notifications on D-Bus");

  // The window and the application's other listeners work as before.
  app.page_emit("main", "app-ready", Json());
  // One page event reaches the listener once, which shows that the failed start left the earlier
  // registration in place.
  EXPECT_EQ(ready, 1);
  main->close();
  EXPECT_TRUE(main->destroyed);
}

// A missing window is noticed before the source is touched: the start count stays at zero, the
// later report emits nothing, and the log gives the reason.
TEST(ScreenLockMonitor, WithoutMainWindowNothingIsRegistered) {
  fakes::ScopedCapture capture;
  fakes::FakeAppHandle app;
  fakes::FakeSessionLockSource source;

  install_screen_lock_monitor(app, source);
  source.report(true);

  EXPECT_EQ(source.start_calls, 0);
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_TRUE(capture.sink().contains("[ScreenLockMonitor] Main window not found"));
}

}  // namespace
}  // namespace tovanta::shell_services
