#include "commands/dialogs.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "files/dialog_options.h"
#include "platform/ui_thread.h"

namespace tovanta::commands {
namespace {

constexpr std::string_view kDialogsTarget = "Tovanta::commands::dialog";

using Dialogs = std::shared_ptr<platform::Dialogs>;

using FileAnswer = Result<std::optional<std::string>>;

// The dialog is posted from a plain function and its answer awaited through a named receiver: no temporary with a
// destructor lives across a suspension point.
async::OneShotReceiver<FileAnswer> post_file_dialog(platform::AppHandle& app, const Dialogs& dialogs,
                                                    const std::string& owner_label, platform::FileFilter filter) {
  return platform::post_for_answer<FileAnswer>(app,
                                               [&app, dialogs, owner_label, filter = std::move(filter)](auto done) {
                                                 auto owner = app.window(owner_label);
                                                 if (!owner)
                                                   return done(fail(fmt::format("Window '{}' not found", owner_label)));
                                                 dialogs->open_file(*owner, filter, std::move(done));
                                               });
}

async::Task<FileAnswer> open_file_dialog(platform::AppHandle& app, Dialogs dialogs, std::string owner_label,
                                         std::vector<std::string> extensions) {
  log::info(kDialogsTarget, "[dialog] Opening file dialog with owner '{}', extensions: {}", owner_label,
            text::debug_form(extensions));
  auto receiver = post_file_dialog(app, dialogs, owner_label, files::image_filter(extensions));
  std::optional<FileAnswer> answer = co_await receiver.receive();
  if (!answer) co_return fail(fmt::format("Task join error: {}", platform::kUiThreadGone));
  if (!*answer) co_return fail(std::move(answer->error()));
  std::optional<std::string> path = std::move(**answer);
  if (!path) {
    log::info(kDialogsTarget, "[dialog] File dialog cancelled by user");
  } else {
    log::info(kDialogsTarget, "[dialog] File selected: {}", *path);
  }
  co_return path;
}

async::Task<Result<bool>> confirm(platform::AppHandle& app, Dialogs dialogs, files::ConfirmDialogOptions options) {
  log::info(kDialogsTarget, "[dialog] Showing confirm dialog: {}", options.message);
  auto receiver = platform::post_for_answer<bool>(
      app, [dialogs, title = options.title.value_or(std::string(files::kConfirmTitle)),
            message = options.message](auto done) { dialogs->confirm(title, message, std::move(done)); });
  std::optional<bool> yes = co_await receiver.receive();
  co_return yes.value_or(false);  // a box that never answered is no Yes
}

async::Task<Status> message_box(platform::AppHandle& app, Dialogs dialogs, files::MessageBoxOptions options) {
  log::info(kDialogsTarget, "[dialog] Showing message box: {}", options.message);
  auto receiver = platform::post_for_answer<bool>(
      app, [dialogs, title = options.title.value_or(std::string(files::kMessageTitle)), message = options.message,
            icon = files::message_icon(options.type)](auto done) {
        dialogs->message(title, message, icon, [done] { done(true); });
      });
  std::optional<bool> closed = co_await receiver.receive();
  (void)closed;
  co_return Status{};
}

}  // namespace

void register_dialog_commands(ipc::CommandRegistry& commands, std::shared_ptr<platform::Dialogs> dialogs) {
  commands.add_async(
      "open_file_dialog_with_owner",
      ipc::params(ipc::arg<std::string>("ownerLabel"), ipc::arg<std::vector<std::string>>("extensions")),
      [dialogs](ipc::CommandContext& context, std::string owner_label, std::vector<std::string> extensions) {
        return open_file_dialog(context.app, dialogs, std::move(owner_label), std::move(extensions));
      });
  commands.add_async("show_confirm_dialog", ipc::params(ipc::arg<files::ConfirmDialogOptions>("options")),
                     [dialogs](ipc::CommandContext& context, files::ConfirmDialogOptions options) {
                       return confirm(context.app, dialogs, std::move(options));
                     });
  commands.add_async("show_message_box", ipc::params(ipc::arg<files::MessageBoxOptions>("options")),
                     [dialogs](ipc::CommandContext& context, files::MessageBoxOptions options) {
                       return message_box(context.app, dialogs, std::move(options));
                     });
}

}  // namespace tovanta::commands
