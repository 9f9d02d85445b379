/*
 * Answers the page's questions about the app and machine, and starts the processes that bring the
 * app back after a restart or an update. Both groups of commands work on one constant services
 * object, shared by the handlers that need it. The fact commands read from it and return; the
 * process commands resolve the running executable first, since whatever they launch is built from
 * that path.
 */
#include "commands/system.h"

#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "monitoring/record.h"
#include "system/hardware_id.h"
#include "system/posix_relaunch.h"
#include "system/powershell.h"

namespace tovanta::commands {
namespace {

constexpr std::string_view kCommandsSystemTarget = "Tovanta::commands::system";
constexpr std::string_view kRelaunchLogName = "halvorn-updater-relauncher.log";

using Services = std::shared_ptr<const SystemServices>;

void register_fact_commands(ipc::CommandRegistry& commands, const Services& services) {
  commands.add_sync("get_app_info",
                    [services]() -> Result<OrderedJson> { return system::app_info_json(services->facts); });
  commands.add_sync("get_system_info",
                    [services]() -> Result<OrderedJson> { return system::system_info_json(services->facts); });
  commands.add_sync("get_app_paths",
                    [services]() -> Result<OrderedJson> { return system::app_paths_json(services->facts); });
  // Architecture and platform are those the program was built for, so no services are needed.
  commands.add_sync("get_arch", []() -> Result<std::string> { return std::string(platform::build_target_arch()); });
  commands.add_sync("get_platform",
                    []() -> Result<std::string> { return std::string(platform::build_target_platform()); });

  commands.add_sync("get_path", ipc::params(ipc::arg<std::string>("name")),
                    [services](std::string name) -> Result<std::string> {
                      auto path = system::path_by_name(services->facts, name);
                      // The failure is recorded with the requested name, then the same result is
                      // returned, so the page sees the original error.
                      if (!path) services->record_failure("get_path", path.error(), {{"path_name", name}});
                      return path;
                    });
  commands.add_sync("get_current_dir", [services]() -> Result<std::string> {
    auto dir = services->facts.system->current_dir();
    if (!dir) {
      services->record_failure("get_current_dir", dir.error(), {});
      return fail(std::move(dir.error()));
    }
    // A path that is not valid UTF-8 still gives an answer, with the invalid parts replaced,
    // because the reply has to be text.
    return text::utf8_lossy(dir->string());
  });
  commands.add_sync("get_env_var", ipc::params(ipc::arg<std::string>("name")),
                    [services](std::string name) -> Result<std::optional<std::string>> {
                      return services->facts.environment->get(name);
                    });
  commands.add_sync("initial_setup_get_hardware_id",
                    [services]() -> Result<std::string> { return system::hardware_identifier(*services->machine); });
}

void register_process_commands(ipc::CommandRegistry& commands, const Services& services) {
  commands.add_sync("restart_app", [services](ipc::CommandContext& context) -> Status {
    log::info(kCommandsSystemTarget, "[system] Restarting app...");
    auto executable = services->processes->executable_path(services->processes->current_process_id());
    // Without the executable's path there is nothing to start, so the error is logged and the app
    // keeps running.
    if (!executable) {
      log::error(kCommandsSystemTarget, "[system] Restart failed: {}", executable.error().message);
      return {};
    }
    // The same executable with the same arguments, started directly; the running one then ends.
    auto started =
        services->runner->spawn_detached({.program = *executable, .args = services->processes->current_arguments()});
    if (!started) {
      // Ending without a successor would look like a crash to the user: stay.
      log::error(kCommandsSystemTarget, "[system] Restart failed: {}", started.error());
      return {};
    }
    // Exit comes last, once the successor has been started; exiting earlier could leave the user
    // with no running app.
    context.app.exit(0);
    return {};
  });

  // The app reset empties the web caches before its restart; the pages clear their own storage.
  commands.add_sync("clear_web_cache", [](ipc::CommandContext& context) -> Status {
    context.app.clear_web_caches();
    return {};
  });

  // Starts a detached helper that is given this process's id and executable. The command does not
  // end the app itself, and unlike restart_app it returns its failures to the page.
  commands.add_sync("start_update_relaunch_watcher", [services]() -> Status {
    const auto process_id = services->processes->current_process_id();
    auto executable = services->processes->executable_path(process_id);
    if (!executable) return fail("Failed to resolve current executable: " + executable.error().message);
    log::info(kCommandsSystemTarget, "[system] Starting update relaunch watcher for pid={} exe={}", process_id,
              *executable);
    // The helper's log goes into the temporary folder under a fixed name, and the path is passed
    // on as text.
    const std::string log_path = text::utf8_lossy((services->facts.folders->temp() / kRelaunchLogName).string());
    // Both script kinds receive the same log path, process id and executable; the relaunch setting
    // in the services chooses between them. The PowerShell script is additionally wrapped as an
    // encoded command.
    const auto command =
        services->relaunch == RelaunchScript::powershell
            ? system::encoded_script_command(system::relaunch_script(log_path, process_id, *executable))
            : system::posix_relaunch_command(log_path, process_id, *executable);
    if (auto spawned = services->runner->spawn_detached(command); !spawned) {
      return fail("Failed to spawn update relaunch watcher: " + spawned.error());
    }
    return {};
  });
}

}  // namespace

// The services are moved into one shared constant object, and handlers capture the pointer, so
// they remain usable after this function returns.
void register_system_commands(ipc::CommandRegistry& commands, SystemServices services) {
  auto shared = std::make_shared<const SystemServices>(std::move(services));
  register_fact_commands(commands, shared);
  register_process_commands(commands, shared);
}

}  // namespace tovanta::commands
