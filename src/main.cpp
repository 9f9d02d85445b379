// Entry point of the Tovanta executable: the main application on the desktop shell.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/ipc/command_registry.h"
#include "app/ipc/dispatcher.h"
#include "app/managed_state.h"
#include "config/app_context.h"
#include "config/asset_table.h"
#include "config/embedded_assets.h"
#include "config/scope_folders.h"
#include "config/window_permissions.h"
#include "core/async/runtime.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/webview_runtime.h"

namespace {

using namespace tovanta;

// The shell's options for the configured windows, pages from the asset table and the window permissions.
platform::qt::ShellOptions shell_options(const config::AppContext& context,
                                         std::shared_ptr<const config::WindowPermissions> permissions,
                                         const config::ScopeFolders& folders) {
  platform::qt::ShellOptions options;
  options.origin = context.origin;
  options.windows = context.config.windows;
  options.assets = [&context, csp = context.config.security.header_value()](std::string_view path) {
    return config::answer_asset_request(context.assets, path, csp);
  };
  options.admit_framework_command = [permissions](std::string_view label, std::string_view page,
                                                  std::string_view command) {
    return permissions->admit(label, page, config::CommandCall{command, {}, {}});
  };
  // The web view's own data folder, where the file-system scope denies access.
  if (auto local = folders.find("$APPLOCALDATA"); local != folders.end())
    options.data_folder = local->second + "/EBWebView";
  options.application_name = context.package.product_name;
  return options;
}

int fatal(const std::string& error) {
  std::fprintf(stderr, "[FATAL] Orvel run error: %s\n", error.c_str());
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  auto environment = platform::make_process_environment();
  const auto webview = platform::qt::configure_webview_runtime(*environment, geteuid() == 0);
  std::printf("%s\n", platform::qt::browser_arguments_line(webview).c_str());
  if (webview.sandbox_disabled) {
    std::fprintf(stderr, "[webview] running as root: the web view's sandbox is disabled (%s=1)\n",
                 std::string(platform::qt::kDisableSandboxVariable).c_str());
  }
  std::fflush(stdout);

  const config::AppContext context = config::build_app_context(config::embedded_asset_table());
  const auto folders = config::app_scope_folders(*environment, context.config.identifier);
  auto permissions = config::WindowPermissions::create(context.capabilities, context.origin, folders);
  if (!permissions) return fatal(permissions.error());

  auto shell = platform::qt::QtShell::create(
      shell_options(context, std::make_shared<const config::WindowPermissions>(std::move(*permissions)), folders), argc,
      argv);
  if (!shell) return fatal(shell.error());

  auto clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  app::ManagedStates states;
  ipc::CommandRegistry commands;
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, (*shell)->app(), states, {context.origin.origin()}});
  if (!dispatcher) return fatal(dispatcher.error());
  (*shell)->set_ipc_handler([&dispatcher](ipc::IpcRequest request) { return dispatcher->invoke(std::move(request)); });

  if (auto windows = (*shell)->create_configured_windows(); !windows) return fatal(windows.error());
  const int code = (*shell)->run();
  runtime.shutdown();
  return code;
}
