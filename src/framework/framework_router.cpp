#include "framework/framework_router.h"

#include <fmt/format.h>

#include "core/log.h"

namespace tovanta::framework {

namespace {

constexpr std::string_view kTarget = "Tovanta::framework";
constexpr std::string_view kPrefix = "plugin:";

}  // namespace

std::optional<std::pair<std::string, std::string>> split_framework_command(std::string_view command) {
  if (!command.starts_with(kPrefix)) return std::nullopt;
  const auto body = command.substr(kPrefix.size());
  const auto bar = body.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == body.size()) return std::nullopt;
  return std::pair{std::string(body.substr(0, bar)), std::string(body.substr(bar + 1))};
}

FrameworkRouter::FrameworkRouter(std::shared_ptr<const config::WindowPermissions> permissions, PageEventSink sink)
    : permissions_(std::move(permissions)), sink_(std::move(sink)) {}

void FrameworkRouter::add(std::string_view plugin, std::string_view command, FrameworkHandler handler,
                          PathArguments paths) {
  routes_[Key{plugin, command}] = Route{std::move(handler), std::move(paths), false};
}

void FrameworkRouter::add_unsupported(std::string_view plugin, std::string_view command) {
  routes_[Key{plugin, command}] = Route{{}, {}, true};
}

Status FrameworkRouter::check_complete(const config::CommandsByPlugin& granted) const {
  for (const auto& [plugin, commands] : granted) {
    if (!framework_plugins().contains(plugin)) continue;
    for (const auto& command : commands) {
      if (!routes_.contains(Key{plugin, command})) {
        return fail(fmt::format("granted command plugin:{}|{} has no handler", plugin, command));
      }
    }
  }
  return {};
}

bool FrameworkRouter::handles(std::string_view command) const {
  const auto split = split_framework_command(command);
  return split && framework_plugins().contains(split->first);
}

Result<Json> FrameworkRouter::route(const FrameworkCall& call) {
  const auto split = split_framework_command(call.command);
  if (!split) return fail(fmt::format("command {} not found", call.command));
  const auto it = routes_.find(*split);
  config::CommandCall admission{call.command, {}, {}};
  if (it != routes_.end() && it->second.paths) admission.paths = it->second.paths(call.args);
  if (auto admitted = permissions_->admit(call.label, call.page, admission); !admitted) {
    log::warn(kTarget, "framework command {} from window {} refused: {}", call.command, call.label, admitted.error());
    return fail(admitted.error());
  }
  if (it == routes_.end()) return fail(fmt::format("command {} not found", call.command));
  if (it->second.unsupported) {
    return fail(fmt::format("{}|{} is not supported by this shell", split->first, split->second));
  }
  return it->second.handler(CallContext{call.label}, call.args);
}

void FrameworkRouter::page_started(std::string_view label) {
  resources_.free_page(label);
  listeners_.free_page(label);
}

void FrameworkRouter::window_gone(std::string_view label) {
  page_started(label);
  deliver("orvel://destroyed", std::string(label), "null");
}

void FrameworkRouter::deliver(std::string_view event, const std::optional<std::string>& target,
                              const std::string& payload_json) {
  if (!sink_) return;
  const std::string name(event);
  for (const auto& delivery : listeners_.deliveries(event, target)) {
    sink_(delivery.page, name, payload_json, delivery.handler);
  }
}

}  // namespace tovanta::framework
