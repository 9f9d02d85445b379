/*
 * Turns session lock changes into an application event and a log line. Installation checks for the
 * main window, then starts the source with a callback that does the emitting; either failure ends
 * in a warning.
 */
#include "shell_services/screen_lock_monitor.h"

#include "core/json.h"
#include "core/log.h"

namespace tovanta::shell_services {
namespace {

constexpr std::string_view kScreenLockMonitorTarget = "Tovanta";

void emit_lock_change(platform::AppHandle& app, const platform::SessionLockChange& change) {
  OrderedJson payload;
  payload["locked"] = change.locked;
  payload["source"] = change.source;
  app.emit(kScreenLockChangedEvent, payload);
  log::info(kScreenLockMonitorTarget, "[ScreenLockMonitor] Emitted lock state change: locked={}", change.locked);
}

}  // namespace

void install_screen_lock_monitor(platform::AppHandle& app, platform::SessionLockSource& source) {
  if (!app.window("main")) {
    log::warn(kScreenLockMonitorTarget, "[ScreenLockMonitor] Main window not found");
    return;
  }
  // The callback holds `app` by reference, so the handle must outlive the source's last
  // notification. The mechanism is logged only after a successful start.
  auto started = source.start([&app](const platform::SessionLockChange& change) { emit_lock_change(app, change); });
  if (!started) {
    log::warn(kScreenLockMonitorTarget, "[ScreenLockMonitor] Failed to register session notification: {}",
              started.error());
    return;
  }
  log::info(kScreenLockMonitorTarget, "[ScreenLockMonitor] {} session notification registered", source.mechanism());
}

}  // namespace tovanta::shell_services
