#pragma once
// The shell's desktop services, ready for the start-up: the "app-ready" listener and the three pieces of the setup
// step. Keep the object alive until the event loop has ended: it owns the layer host and the session-lock source
// that the installed services use. The start-up builds it on the UI thread, after the shell, from the platform's
// layer host, session-lock source and process runner, with a warning recorder of its telemetry client as
// `record_warning`.

#include <functional>
#include <memory>

#include "platform/app_handle.h"
#include "platform/clock.h"
#include "platform/drag_layer.h"
#include "platform/process_runner.h"
#include "platform/session_lock.h"
#include "shell_services/bootstrap_drag.h"

namespace tovanta::shell_services {

class DesktopHooks {
 public:
  // `clock` times the drag layer's fallback and must outlive the hooks.
  DesktopHooks(platform::Clock& clock, std::shared_ptr<platform::ProcessRunner> runner,
               std::unique_ptr<platform::DragLayerHost> layer_host,
               std::unique_ptr<platform::SessionLockSource> lock_source, WarningRecorder record_warning);

  // The listener of "app-ready".
  std::function<void(const platform::AppEvent&)> on_app_ready();
  // The setup step's pieces.
  std::function<void(platform::AppHandle&)> install_bootstrap_drag_layer();
  std::function<void()> cleanup_obsolete_firewall_rules();  // the body of the cleanup thread
  std::function<void(platform::AppHandle&)> install_screen_lock_monitor();

 private:
  platform::Clock& clock_;
  std::shared_ptr<platform::ProcessRunner> runner_;
  std::unique_ptr<platform::DragLayerHost> layer_host_;
  std::unique_ptr<platform::SessionLockSource> lock_source_;
  WarningRecorder record_warning_;
};

}  // namespace tovanta::shell_services
