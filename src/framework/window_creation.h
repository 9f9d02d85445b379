#pragma once
// Windows and child web views that pages create: the checks on labels and addresses, and the window definition
// built from the page's options. Any thread (pure functions).

#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/json.h"
#include "core/result.h"

namespace tovanta::framework {

// Labels are made of event-name characters.
Status check_label(std::string_view label);

// The asset-table page ("src/orvel/ui/timer.html?mode=a") of an address of the application: a path of the
// application's origin, with its query, absolute ("tovanta://localhost/timer.html") or relative ("/timer.html",
// "timer.html"). Any other address fails with "window pages must be pages of the application: {url}".
Result<std::string> application_page(std::string_view url, std::string_view app_origin);

struct WindowCreationPolicy {
  std::string app_origin;
  bool devtools_allowed = false;
};

// The definition of a window from the page's options ({"url", "title", "width", "height", "x", "y", "center",
// "alwaysOnTop", "skipTaskbar", ...}); unknown keys are ignored, a wrong type fails.
Result<config::WindowDefinition> window_definition(std::string_view label, const Json& options,
                                                   const WindowCreationPolicy& policy);

}  // namespace tovanta::framework
