#pragma once
// The plugin commands of the application's pages ("plugin:fs|read_file", "plugin:shell|open", ...), added to the
// framework router beside the framework's own handlers. The window permissions admit each call first; the fs
// handlers name their paths so that the scope sees them exactly as the handler will use them.
//
// Threads: UI thread, like the router.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/thread.h"
#include "framework/framework_router.h"
#include "framework/services.h"
#include "platform/clipboard.h"
#include "platform/desktop_opener.h"
#include "platform/dialogs.h"
#include "platform/http_fetcher.h"
#include "platform/notifier.h"

namespace tovanta::framework {

// What the plugin handlers reach besides the framework's services.
// The plugins' own threads for long jobs (an update's install), joined when the application ends instead of left
// running into the tear-down. Any thread.
class PluginThreads {
 public:
  // Runs `work` on a thread of its own; fails once join_all has begun.
  Status start(std::string name, std::function<void()> work);
  // Refuses new threads and waits for every one started. Not from one of them.
  void join_all();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<NamedThread> threads_;
};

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
  // Where updates come from and what they replace.
  struct Updater {
    std::vector<std::string> endpoints;  // of the update manifest, tried in order
    std::string pubkey;                  // Base64 of the minisign public key that signs updates
    std::string current_version;
    std::string platform;  // the manifest's key for this build: "linux-x86_64"
    std::size_t max_download_bytes = std::size_t{512} * 1024 * 1024;
    // The running executable's path as it was at start-up; none when it cannot be told. Any thread.
    std::function<std::optional<std::filesystem::path>()> executable;
  } updater;
  std::shared_ptr<PluginThreads> threads = std::make_shared<PluginThreads>();
};

// At the end of the application, after the event loop and before the shell goes: every page fetch and update
// download ends, the fetcher's thread and the plugins' threads are joined.
void shut_down_plugins(PluginServices& plugins);

// Every plugin command: handlers for fs, shell, the clipboard, dialogs, notifications, HTTP and the updater; global
// shortcuts listed as unsupported.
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
void add_updater_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                        const std::shared_ptr<PluginServices>& plugins);
void add_shell_routes(FrameworkRouter& router, const std::shared_ptr<PluginServices>& plugins);

// The folder behind a `BaseDirectory` number of the page API (AppData is 14, Home 21, ...).
Result<std::string> base_directory(const FrameworkServices& services, const Json& base_dir);

}  // namespace tovanta::framework
