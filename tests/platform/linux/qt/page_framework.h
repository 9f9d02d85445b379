#pragma once
// For tests that run pages in the Qt shell: the framework router that the application installs, so that the page
// API's events and window calls work. Its permissions are the application's with the window patterns the test
// names (every label by default). UI thread.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/capabilities.h"
#include "config/page_origin.h"
#include "config/window_permissions.h"
#include "framework/routes.h"
#include "platform/linux/qt/framework_link.h"

namespace tovanta::testing {

inline std::shared_ptr<framework::FrameworkRouter> install_page_framework(platform::qt::QtShell& shell,
                                                                          std::vector<std::string> windows = {"*"}) {
  auto set = config::app_capability_set();
  for (auto& capability : set.capabilities) capability.windows = windows;
  const config::ScopeFolders folders = {{"$APPCONFIG", "/tmp/tovanta-test/config"},
                                        {"$APPDATA", "/tmp/tovanta-test/config"},
                                        {"$APPLOCALDATA", "/tmp/tovanta-test/local"},
                                        {"$APPCACHE", "/tmp/tovanta-test/cache"},
                                        {"$APPLOG", "/tmp/tovanta-test/local/logs"}};
  auto permissions = config::WindowPermissions::create(set, config::shell_page_origin(), folders);
  if (!permissions) throw std::runtime_error(permissions.error());
  auto services = platform::qt::shell_framework_services(shell);
  services->app_origin = config::shell_page_origin().origin();
  services->app_folders = folders;
  auto router = platform::qt::make_framework_router(
      shell, std::make_shared<const config::WindowPermissions>(std::move(*permissions)));
  framework::add_framework_routes(router, services);
  platform::qt::connect_framework(shell, router);
  return router;
}

}  // namespace tovanta::testing
