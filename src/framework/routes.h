#pragma once
// The framework's command handlers, added to the router at start-up. UI thread.

#include <memory>

#include "framework/framework_router.h"
#include "framework/services.h"

namespace tovanta::framework {

// Every framework command: handlers for the window, webview, event, path, app, image and resources plugins, and
// the unsupported entries (menu, tray, app listeners, activity_name, scene_identifier).
void add_framework_routes(const std::shared_ptr<FrameworkRouter>& router, std::shared_ptr<FrameworkServices> services);

void add_window_routes(const std::shared_ptr<FrameworkRouter>& router,
                       const std::shared_ptr<FrameworkServices>& services);
void add_webview_routes(const std::shared_ptr<FrameworkRouter>& router,
                        const std::shared_ptr<FrameworkServices>& services);
// The folder a page names ("AppData", "Home", "Temp", ...): "unknown folder: {}" for any other name.
Result<std::string> named_folder(const FrameworkServices& services, std::string_view name);

// A window's place and size from the page's tagged "value" (shared by the window plugin and the webview commands
// that name a window's own page).
Status set_window_position(platform::Window& w, const Json& args);
Status set_window_size(platform::Window& w, const Json& args);

void add_path_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& services);
void add_app_routes(const std::shared_ptr<FrameworkRouter>& router, const std::shared_ptr<FrameworkServices>& services);

// Gives the close request of `window` to the pages that listen for it: with a listener of "orvel://close-requested"
// on its label the close is held and the page decides (it destroys the window unless its handler prevented that);
// without one the window closes.
void hand_close_requests_to_pages(platform::Window& window, const std::weak_ptr<FrameworkRouter>& router);

}  // namespace tovanta::framework
