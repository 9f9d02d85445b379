/*
 * Takes a snapshot of a web view's address, title and history flags and broadcasts it as JSON.
 * emit_navigation_state passes what read_navigation_state returns through to_json, and a failed
 * read ends there with a warning.
 */
#include "webview/navigation_state.h"

#include "core/log.h"

namespace tovanta::webview {

namespace {
constexpr std::string_view kNavigationStateTarget = "Tovanta::commands::webview";
}

OrderedJson to_json(const WebviewNavigationState& state) {
  // An ordered object keeps the keys in the order they are assigned, so moving a line changes the
  // output.
  OrderedJson out = OrderedJson::object();
  out["webviewLabel"] = state.webview_label;
  out["url"] = state.url;
  out["title"] = state.title;
  out["canGoBack"] = state.can_go_back;
  out["canGoForward"] = state.can_go_forward;
  return out;
}

Result<WebviewNavigationState> read_navigation_state(const std::string& label, const platform::WebView& view) {
  auto url = view.source();
  if (!url) return fail("Source: " + url.error());
  auto title = view.document_title();
  if (!title) {
    log::warn(kNavigationStateTarget, "[webview] Failed to read document title for '{}': {}", label, title.error());
    // Replaces the error with a value, so that the dereference in the return statement is valid.
    title = std::string();
  }
  auto back = view.can_go_back();
  if (!back) return fail("CanGoBack: " + back.error());
  auto forward = view.can_go_forward();
  if (!forward) return fail("CanGoForward: " + forward.error());
  // Filled by position: the two flags are both bool, and swapping them would still compile.
  return WebviewNavigationState{label, std::move(*url), std::move(*title), *back, *forward};
}

void emit_navigation_state(platform::AppHandle& app, const std::string& label, const platform::WebView& view) {
  auto state = read_navigation_state(label, view);
  if (!state) {
    log::warn(kNavigationStateTarget, "[webview] Failed to read navigation state for '{}': {}", label, state.error());
    return;
  }
  app.emit(kNavigationStateChangedEvent, to_json(*state));
}

}  // namespace tovanta::webview
