/*
 * Takes a page's command from its text form through admission to its handler, and sends events and
 * channel messages back to pages through one sink. Routes are registered at start-up; a call then
 * looks up its route, collects the paths and address to be judged, and reaches the handler only
 * once the permissions admit it. A document counter per page, shared with the channels, cuts off
 * channels made for an earlier document.
 */
#include "framework/framework_router.h"

#include <fmt/format.h>

#include <charconv>

#include "core/log.h"

namespace tovanta::framework {

namespace {

constexpr std::string_view kFrameworkRouterTarget = "Tovanta::framework";
constexpr std::string_view kPrefix = "plugin:";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
constexpr std::string_view kChannelEvent = "orvel://channel";

}  // namespace

std::optional<std::pair<std::string, std::string>> split_framework_command(std::string_view command) {
  if (!command.starts_with(kPrefix)) return std::nullopt;
  const auto body = command.substr(kPrefix.size());
  // Only the first bar divides: "plugin:a|b|c" gives {"a", "b|c"}. An empty plugin or command
  // gives none.
  const auto bar = body.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == body.size()) return std::nullopt;
  return std::pair{std::string(body.substr(0, bar)), std::string(body.substr(bar + 1))};
}

bool PageChannel::send(const Json& message) const {
  // The hub is held weakly, so a channel may outlive the router; its messages are then dropped.
  const auto hub = hub_.lock();
  if (!hub || !hub->sink) return false;
  const auto it = hub->documents.find(page_);
  // A page without an entry counts as document 0, as in channel(). A channel made at count 2 falls
  // silent once page_started() makes it 3.
  if ((it == hub->documents.end() ? 0 : it->second) != document_) return false;
  hub->sink(page_, std::string(kChannelEvent), json_text(message), id_);
  return true;
}

FrameworkRouter::FrameworkRouter(std::shared_ptr<const config::WindowPermissions> permissions, PageEventSink sink)
    : permissions_(std::move(permissions)), sink_(std::move(sink)), channels_(std::make_shared<PageChannel::Hub>()) {
  channels_->sink = sink_;
}

Result<PageChannel> FrameworkRouter::channel(std::string_view page, const Json& arg) const {
  const auto invalid = [&] { return fail(fmt::format("invalid channel: {}", json_text(arg))); };
  if (!arg.is_string()) return invalid();
  const auto& text = arg.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return invalid();
  const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The rest must be a whole nonzero number that fits 64 bits: 12 passes; 0, 12x and -1 fail.
  // from_chars stops quietly at the "x", hence the test of the end.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || id == 0) return invalid();
  const auto it = channels_->documents.find(page);
  return PageChannel(channels_, std::string(page), it == channels_->documents.end() ? 0 : it->second, id);
}

void FrameworkRouter::add(std::string_view plugin, std::string_view command, FrameworkHandler handler,
                          PathArguments paths) {
  // Assigns the whole route, so an address set earlier is lost; set_address_argument() has to come
  // after this.
  routes_[Key{plugin, command}] = Route{std::move(handler), {}, std::move(paths), false, {}};
}

void FrameworkRouter::add_async(std::string_view plugin, std::string_view command, AsyncFrameworkHandler handler,
                                PathArguments paths) {
  routes_[Key{plugin, command}] = Route{{}, std::move(handler), std::move(paths), false, {}};
}

void FrameworkRouter::set_address_argument(std::string_view plugin, std::string_view command, AddressArgument address) {
  routes_[Key{plugin, command}].address = std::move(address);
}

void FrameworkRouter::add_unsupported(std::string_view plugin, std::string_view command) {
  routes_[Key{plugin, command}] = Route{{}, {}, {}, true, {}};
}

Status FrameworkRouter::check_complete(const config::CommandsByPlugin& granted) const {
  for (const auto& [plugin, commands] : granted) {
    if (!framework_plugins().contains(plugin)) continue;
    for (const auto& command : commands) {
      // An unsupported entry is a route too, so it satisfies the check.
      if (!routes_.contains(Key{plugin, command})) {
        return fail(fmt::format("granted command plugin:{}|{} has no handler", plugin, command));
      }
    }
  }
  return {};
}

// Looks at the form and the plugin, not at the routes: an unknown command of a served plugin is
// still taken, and route_async() answers with the error.
bool FrameworkRouter::handles(std::string_view command) const {
  const auto split = split_framework_command(command);
  return split && framework_plugins().contains(split->first);
}

void FrameworkRouter::route_async(const FrameworkCall& call, FrameworkReply reply) {
  const auto split = split_framework_command(call.command);
  if (!split) return reply(fail(fmt::format("command {} not found", call.command)));
  const auto it = routes_.find(*split);
  config::CommandCall admission{call.command, {}, {}};
  // Runs before admission because the permissions judge the result, so these functions must cope
  // with arguments of any shape.
  if (it != routes_.end() && it->second.paths) admission.paths = it->second.paths(call.args);
  if (it != routes_.end() && it->second.address) admission.url = it->second.address(call.args);
  // Comes before the test for a route, so a refused page is not told whether the command exists.
  if (auto admitted = permissions_->admit(call.label, call.page, admission); !admitted) {
    log::warn(kFrameworkRouterTarget, "framework command {} from window {} refused: {}", call.command, call.label,
              admitted.error());
    return reply(fail(admitted.error()));
  }
  if (it == routes_.end()) return reply(fail(fmt::format("command {} not found", call.command)));
  if (it->second.unsupported) {
    return reply(fail(fmt::format("{}|{} is not supported by this shell", split->first, split->second)));
  }
  // The context refers to the call's label and to the local path list; a handler that needs either
  // after returning must copy it.
  if (it->second.async) return it->second.async(CallContext{call.label, admission.paths}, call.args, std::move(reply));
  reply(it->second.handler(CallContext{call.label, admission.paths}, call.args));
}

Result<Json> FrameworkRouter::route(const FrameworkCall& call) {
  // Shared, because a late handler may keep the reply after this function has returned; its answer
  // then lands in storage that still exists.
  auto answer = std::make_shared<std::optional<Result<Json>>>();
  route_async(call, [answer](Result<Json> result) { *answer = std::move(result); });
  if (*answer) return std::move(**answer);
  // A command that does not split has already been answered above, so this split holds a value.
  const auto split = split_framework_command(call.command);
  return fail(fmt::format("{}|{} answers later", split->first, split->second));
}

void FrameworkRouter::page_started(std::string_view label) {
  // The channels of the document before go with it.
  ++channels_->documents[std::string(label)];
  resources_.free_page(label);
  listeners_.free_page(label);
}

void FrameworkRouter::window_gone(std::string_view label) {
  // Freeing comes first, so the listeners of the page that went are not among those that hear the
  // event.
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
