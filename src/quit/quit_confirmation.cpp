/*
 * Forces the application closed when a quit flow stalls. A spawned watchdog sleeps, then compares
 * the shared generation with the one it was armed with; if the flow has moved on, it ends without
 * doing anything. Otherwise it reports the expiry and hops to the UI thread to destroy the windows
 * and exit.
 */
#include "quit/quit_confirmation.h"

#include <fmt/format.h>

#include "core/log.h"
#include "platform/ui_thread.h"

namespace tovanta::quit {

void spawn_quit_watchdog(const QuitServices& services, QuitConfirmationState state, QuitWatchdog watchdog) {
  services.runtime.spawn(run_quit_watchdog(services, std::move(state), std::move(watchdog)), "quit-watchdog");
}

async::Task<> run_quit_watchdog(QuitServices services, QuitConfirmationState state, QuitWatchdog watchdog) {
  co_await services.runtime.sleep_for(watchdog.timeout);
  if (state.current() != watchdog.generation) co_return;

  log::warn(kQuitTarget, "Quit watchdog expired after {}s - forcing close ({}): {}", watchdog.timeout.count(),
            watchdog.reason, watchdog.code);
  if (services.session_log)
    logging::append_session_log(*services.session_log, fmt::format("[orvel-tolvic] {}\n", watchdog.code));
  auto& app = services.app;
  auto forced = co_await platform::run_on_ui(app, [&app] {
    destroy_windows_and_exit(app, log::Level::warn, "[system] Force-destroying window: ");
    return true;
  });
  // The UI task gave no result, so the exit is requested from here, without destroying windows
  // first.
  if (!forced) app.exit(0);
}

void destroy_windows_and_exit(platform::AppHandle& app, log::Level level, std::string_view line_prefix) {
  for (const auto& window : app.windows()) {
    log::emit(level, kQuitTarget, "{}{}", line_prefix, window->label());
    window->destroy();
  }
  app.exit(0);
}

}  // namespace tovanta::quit
