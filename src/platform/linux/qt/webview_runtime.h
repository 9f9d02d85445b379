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
inline constexpr std::string_view kSceneBackendVariable = "QT_QUICK_BACKEND";

struct WebViewRuntime {
  std::string browser_arguments;  // the final WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
  std::string chromium_flags;     // the final QTWEBENGINE_CHROMIUM_FLAGS
  bool sandbox_disabled = false;  // set because the process runs as root
  bool software_scene = false;    // set because the machine has no GPU to draw with
};

// Sets the variables and returns what was set. Chromium refuses to start its sandbox as root, so the sandbox is
// turned off then, and only then. Without a usable GPU (`gpu_available` false) the scene is drawn in software unless
// QT_QUICK_BACKEND says otherwise: OpenGL there is emulated on the CPU, and every engine composited each frame through
// the emulation, with eight rasteriser threads and their buffers in every process.
WebViewRuntime configure_webview_runtime(Environment& environment, bool running_as_root, bool gpu_available);

// Whether the machine offers a GPU render node this process may open (/dev/dri/renderD*). UI thread, at start-up.
bool gpu_render_node_available();

// The line the start-up writes to standard output: "[WebView2] Browser arguments set: <arguments>".
std::string browser_arguments_line(const WebViewRuntime& runtime);

}  // namespace tovanta::platform::qt
