#pragma once
// The web view runtime's environment, set before the first web view exists. The browser features that the
// application turns off and the site-isolation flag go to Chromium through QTWEBENGINE_CHROMIUM_FLAGS; the Windows
// web view's own variables are still composed, so that what the start-up prints is the same on every platform.

#include <string>

#include "platform/environment.h"

namespace tovanta::platform::qt {

inline constexpr std::string_view kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kDefaultBackgroundVariable = "WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
inline constexpr std::string_view kChromiumFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
inline constexpr std::string_view kDisableSandboxVariable = "QTWEBENGINE_DISABLE_SANDBOX";

struct WebViewRuntime {
  std::string browser_arguments;  // the final WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
  std::string chromium_flags;     // the final QTWEBENGINE_CHROMIUM_FLAGS
  bool sandbox_disabled = false;  // set because the process runs as root
};

// Sets the variables and returns what was set. Chromium refuses to start its sandbox as root, so the sandbox is
// turned off then, and only then.
WebViewRuntime configure_webview_runtime(Environment& environment, bool running_as_root);

// The line the start-up writes to standard output: "[WebView2] Browser arguments set: <arguments>".
std::string browser_arguments_line(const WebViewRuntime& runtime);

}  // namespace tovanta::platform::qt
