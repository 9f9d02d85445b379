#include "commands/device_status.h"

#include <utility>

namespace tovanta::commands {

void register_device_status_commands(ipc::CommandRegistry& commands, DeviceStatusServices services) {
  auto shared = std::make_shared<const DeviceStatusServices>(std::move(services));

  commands.add_async("device_status_get_battery", [shared]() -> async::Task<Result<OrderedJson>> {
    auto battery = system::read_battery_status(*shared->power);
    if (!battery) co_return fail(std::move(battery.error()));
    co_return system::to_json(*battery);
  });

  // The foreground's errors are not reported: the page gets null.
  commands.add_async("device_status_get_foreground_app", [shared]() -> async::Task<Result<std::optional<std::string>>> {
    auto info = system::read_foreground_app(shared->foreground);
    std::optional<std::string> name;
    if (info) name = std::move(info->name);
    co_return name;
  });

  commands.add_async("device_status_get_foreground_app_info", [shared]() -> async::Task<Result<OrderedJson>> {
    auto info = system::read_foreground_app(shared->foreground);
    co_return info ? system::to_json(*info) : OrderedJson(nullptr);
  });

  commands.add_async("device_status_get_running_apps", [shared]() -> async::Task<Result<std::vector<std::string>>> {
    co_return shared->running_apps->list();
  });

  commands.add_async("device_status_get_status", [shared]() -> async::Task<Result<OrderedJson>> {
    auto battery = system::read_battery_status(*shared->power);
    if (!battery) co_return fail(std::move(battery.error()));
    system::DeviceStatus status{*battery, {}, {}};
    if (auto foreground = system::read_foreground_app(shared->foreground)) status.foreground = std::move(*foreground);
    if (auto apps = shared->running_apps->list()) status.running_apps = std::move(*apps);
    co_return system::to_json(status);
  });
}

}  // namespace tovanta::commands
