#pragma once
// The plugin commands of the application's pages ("plugin:fs|read_file", "plugin:shell|open", ...), added to the
// framework router beside the framework's own handlers. The window permissions admit each call first; the fs
// handlers name their paths so that the scope sees them exactly as the handler will use them.
//
// Threads: UI thread, like the router.

#include <functional>
#include <memory>
#include <string>

#include "framework/framework_router.h"
#include "framework/services.h"
#include "platform/clipboard.h"
#include "platform/desktop_opener.h"
#include "platform/dialogs.h"
#include "platform/http_fetcher.h"
#include "platform/notifier.h"

namespace tovanta::framework {

// What the plugin handlers reach besides the framework's services.
struct PluginServices {
  std::shared_ptr<platform::DesktopOpener> opener;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Dialogs> dialogs;
  std::shared_ptr<platform::Notifier> notifier;
  std::string app_id;  // names the application to the notification server
  // Whether a notification server is on the session bus.
  std::function<bool()> notifications_available;
  // The pages' HTTP requests; answers come on its own thread and are carried to the UI thread.
  std::shared_ptr<platform::HttpFetcher> fetcher;
};

// Every plugin command: handlers for fs, shell, the clipboard, dialogs, notifications and HTTP; the updater and
// global shortcuts listed as unsupported.
void add_plugin_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                       const std::shared_ptr<PluginServices>& plugins);

void add_fs_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework);
void add_clipboard_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                          const std::shared_ptr<PluginServices>& plugins);
void add_dialog_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                       const std::shared_ptr<PluginServices>& plugins);
void add_notification_routes(FrameworkRouter& router, const std::shared_ptr<PluginServices>& plugins);
void add_http_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                     const std::shared_ptr<PluginServices>& plugins);
void add_shell_routes(FrameworkRouter& router, const std::shared_ptr<PluginServices>& plugins);

// The folder behind a `BaseDirectory` number of the page API (AppData is 14, Home 21, ...).
Result<std::string> base_directory(const FrameworkServices& services, const Json& base_dir);

}  // namespace tovanta::framework
