#pragma once
// The navigation state of one web view: what the web interface keeps each browser tab's address bar and back and
// forward buttons in step with. Read on demand, never cached.
//
// Threads: both operations run on the UI thread only, like every web view call.

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/webview.h"

namespace tovanta::webview {

inline constexpr std::string_view kNavigationStateChangedEvent = "browser://navigation-state-changed";

struct WebviewNavigationState {
  std::string webview_label;  // as the caller named the view, unchanged
  std::string url;            // as the engine reports it, not normalised
  std::string title;          // empty when there is none or it cannot be read
  bool can_go_back = false;
  bool can_go_forward = false;
};

// {"webviewLabel", "url", "title", "canGoBack", "canGoForward"}, in this order.
OrderedJson to_json(const WebviewNavigationState& state);

// Reads the address, title and history flags in this order. The address or a flag that cannot be read fails
// ("Source: {}", "CanGoBack: {}", "CanGoForward: {}"); a title that cannot be read is logged and left empty.
Result<WebviewNavigationState> read_navigation_state(const std::string& label, const platform::WebView& view);

// Sends the state to the whole application as "browser://navigation-state-changed"; when it cannot be read, logs
// a warning and sends nothing. Never fails towards the caller.
void emit_navigation_state(platform::AppHandle& app, const std::string& label, const platform::WebView& view);

}  // namespace tovanta::webview
