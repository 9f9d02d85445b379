/*
 * Packs the start-up services into callables for the application to run at the right moment. Those
 * for the drag layer and the lock monitor use this object's members and must not be called after
 * it is destroyed; the other two do not depend on its lifetime.
 */
#include "shell_services/desktop_hooks.h"

#include "shell_services/firewall_cleanup.h"
#include "shell_services/screen_lock_monitor.h"

namespace tovanta::shell_services {

DesktopHooks::DesktopHooks(platform::Clock& clock, std::shared_ptr<platform::ProcessRunner> runner,
                           std::unique_ptr<platform::DragLayerHost> layer_host,
                           std::unique_ptr<platform::SessionLockSource> lock_source, WarningRecorder record_warning)
    : clock_(clock),
      runner_(std::move(runner)),
      layer_host_(std::move(layer_host)),
      lock_source_(std::move(lock_source)),
      record_warning_(std::move(record_warning)) {}

std::function<void(const platform::AppEvent&)> DesktopHooks::on_app_ready() {
  // Ignores the event's contents and captures nothing, as the state is process-wide. The namespace
  // is spelled out because the member function of the same name would hide the free one.
  return [](const platform::AppEvent&) { shell_services::on_app_ready(process_bootstrap_drag_state()); };
}

std::function<void(platform::AppHandle&)> DesktopHooks::install_bootstrap_drag_layer() {
  return [this](platform::AppHandle& app) {
    // Uses the same process-wide state as the ready handler, which is how the two find each other.
    shell_services::install_bootstrap_drag_layer(process_bootstrap_drag_state(),
                                                 {app, clock_, *layer_host_, record_warning_});
  };
}

std::function<void()> DesktopHooks::cleanup_obsolete_firewall_rules() {
  // The thread keeps its own share of the runner: nobody waits for it.
  return [runner = runner_] { run_firewall_cleanup_thread(*runner); };
}

std::function<void(platform::AppHandle&)> DesktopHooks::install_screen_lock_monitor() {
  return [this](platform::AppHandle& app) { shell_services::install_screen_lock_monitor(app, *lock_source_); };
}

}  // namespace tovanta::shell_services
