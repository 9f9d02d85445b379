// The hooks handed to the start-up: they reach the process-wide drag state and keep the source they were given.

#include "shell_services/desktop_hooks.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_drag_layer.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_session_lock.h"
#include "fakes/fake_shell.h"

namespace tovanta::shell_services {
namespace {

TEST(DesktopHooks, AppReadyListenerRemovesTheLayerTheSetupLaidAndLockChangesBecomeEvents) {
  fakes::FakeAppHandle app;
  app.add_window("main");
  fakes::FakeClock clock;
  // The hooks take ownership of the host and the lock source, so plain pointers are kept before
  // the move. They are good only as long as the hooks live.
  auto host = std::make_unique<fakes::FakeDragLayerHost>();
  auto* layers = host.get();
  auto source = std::make_unique<fakes::FakeSessionLockSource>();
  auto* lock = source.get();
  int warnings = 0;
  DesktopHooks hooks(clock, std::make_shared<fakes::FakeProcessRunner>(), std::move(host), std::move(source),
                     [&](auto, auto, Json) { ++warnings; });

  hooks.install_bootstrap_drag_layer()(app);
  hooks.install_screen_lock_monitor()(app);
  ASSERT_EQ(layers->alive_count(), 1u);

  // The listener gets only the event, yet it must find the layer laid by the install hook: both
  // meet in the shared drag state.
  hooks.on_app_ready()(platform::AppEvent{"app-ready", Json(), "main"});
  app.run_posted();
  EXPECT_EQ(layers->alive_count(), 0u);
  // Passing the fallback limit without a warning shows that app-ready also ended the timer.
  clock.advance(kDragLayerFallback);
  app.run_posted();
  EXPECT_EQ(warnings, 0);

  // One lock report becomes exactly one application event.
  lock->report(true);
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].name, "system://screen-lock-changed");
}

}  // namespace
}  // namespace tovanta::shell_services
