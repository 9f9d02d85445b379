/*
 * Forwards the web interface's telemetry settings to one TelemetryClient through three synchronous
 * commands. Each handler holds its own shared pointer, so the client lives as long as the handlers
 * do. Nothing is checked or kept here; that is left to the client.
 */
#include "commands/monitoring.h"

#include <optional>
#include <string>

namespace tovanta::commands {

void register_monitoring_commands(ipc::CommandRegistry& commands,
                                  std::shared_ptr<monitoring::TelemetryClient> telemetry) {
  commands.add_sync(
      "monitoring_configure",
      ipc::params(ipc::optional_arg<std::string>("url"), ipc::arg<bool>("enabled"),
                  ipc::optional_arg<std::string>("release"), ipc::optional_arg<std::string>("environment")),
      [telemetry](std::optional<std::string> url, bool enabled, std::optional<std::string> release,
                  std::optional<std::string> environment) -> Status {
        telemetry->apply_monitoring_configuration(std::move(url), enabled, std::move(release), std::move(environment));
        return {};
      });

  // An absent token or origin reaches the client as an empty optional, distinct from an empty
  // text.
  commands.add_sync("monitoring_set_auth",
                    ipc::params(ipc::optional_arg<std::string>("token"), ipc::optional_arg<std::string>("origin")),
                    [telemetry](std::optional<std::string> token, std::optional<std::string> origin) -> Status {
                      telemetry->set_auth(token, origin);
                      return {};
                    });

  commands.add_sync("monitoring_set_consent",
                    ipc::params(ipc::arg<bool>("enabled"), ipc::optional_arg<std::string>("deviceId")),
                    [telemetry](bool enabled, std::optional<std::string> device_id) -> Status {
                      // The client's status is the reply, so a failure reaches the page; the other
                      // two commands report success once their call returns.
                      return telemetry->set_consent(enabled, device_id);
                    });
}

}  // namespace tovanta::commands
