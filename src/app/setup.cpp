/*
 * Runs the start-up steps in one pass on the calling thread, logging first and the command-line
 * room last. Empty slots are passed over, while a cleanup thread that can't start or an absent
 * window "main" goes to `services.crash`.
 */
#include "app/setup.h"

#include <fmt/format.h>

#include "app/close_handler.h"
#include "app/overlay_relays.h"
#include "autoconnect/launch_room.h"
#include "core/log.h"
#include "core/thread.h"

namespace tovanta::app {

namespace {

void start_console_logger(const platform::Environment& environment) {
  const auto filter = environment.get(std::string(log::kFilterVariable));
  const auto style = environment.get(std::string(log::kStyleVariable));
  log::install(log::make_console_sink(log::parse_style(style)), log::parse_filter(filter));
}

}  // namespace

Status app_setup(SetupServices services, std::vector<std::string> args) {
  (void)logging::session_log_info(*services.session_log);
  start_console_logger(*services.environment);
  // Goes out through the callback, not the logger, so the configured filter can't hide it.
  services.write_output_line(
      fmt::format("[Halvorn] Logger initialized (default level: {})\n", log::level_name(log::kDefaultLevel)));
  log::info(kAppTarget, "Halvorn Orvel App starting...");

  auto& app = services.app;
  if (services.slots.install_bootstrap_drag_layer) services.slots.install_bootstrap_drag_layer(app);

  if (services.slots.cleanup_obsolete_firewall_rules) {
    auto cleanup = spawn_thread("", kDefaultStackSize, services.slots.cleanup_obsolete_firewall_rules);
    if (!cleanup) {
      services.crash(cleanup.error());
      // Keeps the code below from using a failed `cleanup` should the callback ever return.
      return {};
    }
    cleanup->detach();
  }

  auto main = app.window("main");
  if (!main) {
    services.crash("main window not found");
    return {};
  }
  install_main_close_handler(
      main, {{app, services.runtime, services.session_log}, services.quit_state, app_event_emitter(app)});

  install_overlay_relays({app, services.runtime, services.pending_open_settings});

  if (services.slots.install_screen_lock_monitor) services.slots.install_screen_lock_monitor(app);

  log::info(kAppTarget, "Halvorn Orvel App initialized successfully");
  // Shares its storing step with a second start, which passes its own arguments through the same
  // call.
  autoconnect::store_launch_argument_room(app, services.watcher_files, args);
  return {};
}

}  // namespace tovanta::app
