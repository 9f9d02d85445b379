#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {

Status PluginThreads::start(std::string name, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return fail("the application is shutting down");
  auto thread = spawn_thread(std::move(name), kDefaultStackSize, std::move(work));
  if (!thread) return fail(std::move(thread.error()));
  threads_.push_back(std::move(*thread));
  return {};
}

void PluginThreads::join_all() {
  std::vector<NamedThread> threads;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void shut_down_plugins(PluginServices& plugins) {
  // The fetcher first: a download that ends now starts no install after the threads are joined.
  if (plugins.fetcher) plugins.fetcher->shut_down();
  plugins.threads->join_all();
}

void add_plugin_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                       const std::shared_ptr<PluginServices>& plugins) {
  add_fs_routes(router, framework);
  add_shell_routes(router, plugins);
  add_clipboard_routes(router, framework, plugins);
  add_dialog_routes(router, framework, plugins);
  add_notification_routes(router, plugins);
  add_http_routes(router, framework, plugins);
  add_updater_routes(router, framework, plugins);
  // No global shortcut is granted to any window; the commands answer should a grant ever name them.
  for (const char* command : {"register", "unregister", "unregister_all", "is_registered"}) {
    router.add_unsupported("global-shortcut", command);
  }
}

}  // namespace tovanta::framework
