/*
 * Passes paths and links from the page to the desktop opener. Showing an item and opening a path
 * share one handler that differs in the opener method it calls; links and default-program opens
 * have their own. The handlers share one constant services object, which stays alive as long as a
 * registered command holds it.
 */
#include "commands/shell_open.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "files/file_ops.h"
#include "files/open_policy.h"
#include "files/open_targets.h"

namespace tovanta::commands {
namespace {

constexpr std::string_view kShellOpenTarget = "Tovanta::commands::shell";

using OpenServices = std::shared_ptr<const ShellOpenServices>;
using OpenExisting = Status (platform::DesktopOpener::*)(const std::string&);

// Log, test the path (a missing one is recorded and nothing starts), then start.
void add_existing_path_command(ipc::CommandRegistry& commands, const OpenServices& services, std::string_view name,
                               std::string_view log_format, OpenExisting open) {
  // The name and log format are captured as views, so they must outlive the registered command;
  // the callers pass string literals.
  commands.add_async(name, ipc::params(ipc::arg<std::string>("path")),
                     [services, name, log_format, open](std::string path) -> async::Task<Status> {
                       log::info(kShellOpenTarget, fmt::runtime(log_format), path);
                       if (!files::path_exists(path)) {
                         const std::string error = fmt::format("Path does not exist: {}", path);
                         services->record_failure(name, error, {{"path", path}});
                         co_return fail(error);
                       }
                       // Opening a path can start a program, so the open policy decides first. A
                       // refusal goes back to the page without being recorded; showing an item in
                       // its folder skips this step.
                       if (open == &platform::DesktopOpener::open_path) {
                         if (auto allowed = files::open_policy(path); !allowed) co_return allowed;
                       }
                       co_return (*services->opener.*open)(path);
                     });
}

}  // namespace

void register_shell_open_commands(ipc::CommandRegistry& commands, ShellOpenServices services) {
  auto shared = std::make_shared<const ShellOpenServices>(std::move(services));
  add_existing_path_command(commands, shared, "shell_show_item_in_folder", "[shell] Showing item in folder: {}",
                            &platform::DesktopOpener::show_item_in_folder);
  add_existing_path_command(commands, shared, "shell_open_path", "[shell] Opening path: {}",
                            &platform::DesktopOpener::open_path);

  commands.add_async("shell_open_external", ipc::params(ipc::arg<std::string>("url")),
                     [shared](std::string url) -> async::Task<Status> {
                       log::info(kShellOpenTarget, "[shell] Opening external URL: {}", url);
                       // A refused link returns the check's error and never reaches the opener.
                       if (auto allowed = files::check_external_link(url); !allowed) co_return allowed;
                       co_return shared->opener->open_url(url);
                     });

  commands.add_sync("open_file_with_default_app", ipc::params(ipc::arg<std::string>("path")),
                    [shared](std::string path) -> Status {
                      // A policy refusal and an opener failure end the same way: either error gets
                      // the "Failed to open: " prefix, is recorded with the path and is returned.
                      // The opener runs only if the policy agreed.
                      auto opened = files::open_policy(path);
                      if (opened) opened = shared->opener->open_with_default_app(path);
                      if (opened) return {};
                      const std::string error = fmt::format("Failed to open: {}", opened.error());
                      shared->record_failure("open_file_with_default_app", error, {{"path", path}});
                      return fail(error);
                    });
}

}  // namespace tovanta::commands
