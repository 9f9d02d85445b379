#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {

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
