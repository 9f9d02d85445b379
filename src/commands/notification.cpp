/*
 * Shows a desktop notification on behalf of the page and brings the main window back when it is
 * clicked. The command is a coroutine: it posts the notifier call to the UI thread, then waits for
 * the answer that comes through the done callback. The shared services pointer is copied into the
 * posted work, so a call in flight keeps the notifier alive.
 */
#include "commands/notification.h"

#include <fmt/format.h>

#include <utility>

#include "platform/ui_thread.h"

namespace tovanta::commands {

void restore_main_window_from_toast(platform::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  main->unminimize();
  main->set_focus();
}

namespace {

using NotifyServices = std::shared_ptr<const NotificationServices>;

async::Task<Status> show_notification(platform::AppHandle& app, NotifyServices services, std::string title,
                                      std::string body) {
  platform::Notification notification{services->app_id, std::move(title), std::move(body)};
  auto receiver =
      platform::post_for_answer<Status>(app, [&app, services, notification = std::move(notification)](auto done) {
        services->notifier->show(
            notification, [&app] { restore_main_window_from_toast(app); }, std::move(done));
      });
  // Two layers of failure: an empty optional means the UI thread went away without answering,
  // while a present Status carries the notifier's own outcome.
  std::optional<Status> shown = co_await receiver.receive();
  if (!shown) co_return fail(fmt::format("Show toast failed: {}", platform::kUiThreadGone));
  if (!*shown) co_return fail(fmt::format("Show toast failed: {}", shown->error()));
  co_return Status{};
}

}  // namespace

void register_notification_commands(ipc::CommandRegistry& commands, NotificationServices services) {
  auto shared = std::make_shared<const NotificationServices>(std::move(services));
  commands.add_async("show_notification_with_restore",
                     ipc::params(ipc::arg<std::string>("title"), ipc::arg<std::string>("body")),
                     [shared](ipc::CommandContext& context, std::string title, std::string body) {
                       return show_notification(context.app, shared, std::move(title), std::move(body));
                     });
}

}  // namespace tovanta::commands
