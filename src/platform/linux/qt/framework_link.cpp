/*
 * Wires a framework router and a shell together with lambdas, in both directions. Calls, document
 * starts, closed windows and events enter the router through the hooks set by connect_framework;
 * the router's events leave through the callback given in make_framework_router. The services and
 * that callback refer to the shell directly, so the shell must outlive them, while the hooks refer
 * to the router weakly.
 */
#include "platform/linux/qt/framework_link.h"

#include <fmt/format.h>

#include "config/window_permissions.h"
#include "framework/framework_router.h"
#include "framework/services.h"
#include "platform/linux/qt/machine_facts.h"

namespace tovanta::platform::qt {

std::shared_ptr<framework::FrameworkServices> shell_framework_services(QtShell& shell) {
  auto services = std::make_shared<framework::FrameworkServices>();
  services->app = &shell.app();
  services->cursor_position = pointer_position;
  services->decode_image = decode_picture;
  services->toggle_devtools = [&shell](std::string_view label) { return shell.toggle_devtools(label); };
  // The shell takes a plain string, so an absent target is passed as an empty one.
  services->relay = [&shell](const std::string& source, const std::string& event, const std::string& payload,
                             const std::optional<std::string>& target) {
    shell.relay_page_event(source, event, payload, target.value_or(""));
  };
  return services;
}

std::shared_ptr<framework::FrameworkRouter> make_framework_router(
    QtShell& shell, std::shared_ptr<const config::WindowPermissions> permissions) {
  return std::make_shared<framework::FrameworkRouter>(
      std::move(permissions),
      [&shell](const std::string& page, const std::string& event, const std::string& payload, std::uint64_t handler) {
        shell.deliver_framework_event(page, event, payload, handler);
      });
}

void connect_framework(QtShell& shell, const std::shared_ptr<framework::FrameworkRouter>& router) {
  // The hooks do not keep the router alive; its other owners must, for as long as pages are to be
  // served.
  std::weak_ptr<framework::FrameworkRouter> weak = router;
  shell.set_framework({
      .call =
          [weak](const std::string& label, const std::string& page, const std::string& command, const Json& args,
                 std::function<void(Result<Json>)> reply) {
            auto r = weak.lock();
            // A call still gets its reply when the router is gone, so the page is not left
            // waiting; the other hooks then do nothing.
            if (!r) return reply(fail(fmt::format("command {} not found", command)));
            r->route_async({label, page, command, args}, std::move(reply));
          },
      .page_started =
          [weak](const std::string& label) {
            if (auto r = weak.lock()) r->page_started(label);
          },
      .window_gone =
          [weak](const std::string& label) {
            if (auto r = weak.lock()) r->window_gone(label);
          },
      .deliver =
          [weak](const std::string& event, const std::string& target, const std::string& payload) {
            // Reverses the convention of relay: an empty target becomes no target before it
            // reaches the router.
            if (auto r = weak.lock()) r->deliver(event, target.empty() ? std::nullopt : std::optional(target), payload);
          },
      .window_event =
          [weak](const std::string& label, const std::string& event, const std::string& payload) {
            // The window's own label is the target, so the event is addressed to that window.
            if (auto r = weak.lock()) r->deliver(event, label, payload);
          },
  });
}

}  // namespace tovanta::platform::qt
