/*
 * Connects a browser tab's native events to the events the web interface listens to. Each
 * registration function adds callbacks to the view, and these pass the tab's label on to a handler
 * that logs, filters or emits. Logout addresses are stopped on two paths, new windows and
 * navigations, and both report through the auto-login event. Navigation handlers also resend the
 * navigation state, so that the interface follows what the tab really did.
 */
#include "webview/listeners.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "webview/browser_events.h"
#include "webview/logout_blocking.h"
#include "webview/navigation_state.h"

namespace tovanta::webview {

namespace {

constexpr std::string_view kListenersTarget = "Tovanta::commands::webview";

using platform::AppHandle;
using platform::WebView;

// What an address of the navigation command scheme asks for ("back", "forward" or anything else); none for an
// address of another scheme.
std::optional<std::string_view> navigation_command(std::string_view url) {
  if (!url.starts_with(platform::kNavigationCommandScheme)) return std::nullopt;
  url.remove_prefix(platform::kNavigationCommandScheme.size());
  // The separator must follow the scheme name directly, so a longer scheme that merely begins the
  // same way is not a command. The rest is returned as written: "back/" is not "back".
  if (!url.starts_with("://")) return std::nullopt;
  return url.substr(3);
}

}  // namespace

void on_new_window_requested(AppHandle& app, const std::string& label, const std::string& url) {
  log::info(kListenersTarget, "[webview] NewWindowRequested from '{}': {}", label, url);
  // A blocked request is reported on the auto-login event in place of the new-window event, so the
  // interface gets one or the other and never both.
  if (logout_blocking_enabled() && is_logout_url(url)) {
    log::info(kListenersTarget, "[webview] Blocked logout new-window request for '{}': {}", label, url);
    app.emit(kAutologinMessageEvent, logout_blocked_payload(label, url));
    return;
  }
  app.emit(kNewWindowRequestedEvent, new_window_payload(label, url));
}

// Returns true when the navigation is to be cancelled, false to let it go on. The logout check
// comes first, and a blocked logout still sends the state, since the tab stays where it was.
bool on_navigation_starting(AppHandle& app, const std::string& label, WebView& sender, const std::string& url) {
  if (logout_blocking_enabled() && is_logout_url(url)) {
    log::info(kListenersTarget, "[webview] Blocked logout navigation for '{}': {}", label, url);
    app.emit(kAutologinMessageEvent, logout_blocked_payload(label, url));
    emit_navigation_state(app, label, sender);
    return true;
  }
  const auto command = navigation_command(url);
  if (!command) return false;
  // Every address of this scheme is cancelled; only the two exact ones move. A failed history call ends the
  // handler without the state.
  const auto step = [&](auto can, auto go) {
    auto possible = can();
    if (!possible) return false;
    if (*possible && !go()) return false;
    return true;
  };
  // Stays true for a command that is neither "back" nor "forward": nothing moves, but the state is
  // still sent and the address cancelled.
  bool completed = true;
  if (*command == "forward") {
    completed = step([&] { return sender.can_go_forward(); }, [&] { return sender.go_forward(); });
  } else if (*command == "back") {
    completed = step([&] { return sender.can_go_back(); }, [&] { return sender.go_back(); });
  }
  if (completed) emit_navigation_state(app, label, sender);
  return true;
}

// The result tells the key handler whether the press was used as a shortcut; any other key gives
// false and emits nothing.
bool on_key_pressed(AppHandle& app, const std::string& label, const platform::KeyPress& key) {
  const auto action = browser_shortcut(key);
  if (!action) return false;
  app.emit(kAutologinMessageEvent, shortcut_payload(label, *action));
  return true;
}

void on_page_message(AppHandle& app, const std::string& label, const std::string& source, const std::string& text) {
  // A message that fails the checks ends here without an event or an answer to the page.
  if (auto payload = page_message_payload(label, source, text)) app.emit(kAutologinMessageEvent, *payload);
}

void emit_favicon_changed(AppHandle& app, const std::string& label, const WebView& view) {
  auto url = view.favicon_url();
  // When the address cannot be read no event is sent, so a failure is not mistaken for a page
  // without an icon.
  if (!url) {
    log::warn(kListenersTarget, "[webview] Failed to read favicon for '{}': FaviconUri: {}", label, url.error());
    return;
  }
  app.emit(kFaviconChangedEvent, favicon_payload(label, *url));
}

Status intercept_new_window(AppHandle& app, const std::string& label, WebView& view) {
  // The callback runs after this function has returned, so it copies the label. `app` is captured
  // by reference here and in the other registrations, and must outlive the view's handlers.
  auto added = view.add_new_window_handler(
      [&app, label](WebView&, const std::string& url) { on_new_window_requested(app, label, url); });
  // The prefix names the native registration that failed, so that the caller's error shows which
  // one it was.
  if (!added) return fail("add_NewWindowRequested: " + added.error());
  log::info(kListenersTarget, "[webview] NewWindowRequested handler registered for '{}'", label);
  return {};
}

// The handlers are added one after the other, and the first failure among the required ones
// returns at once. Handlers added before it are not removed, and neither the closing log line nor
// the first state is sent.
Status listen_navigation_state(AppHandle& app, const std::string& label, WebView& view) {
  if (auto added = view.add_navigation_starting_handler([&app, label](WebView& sender, const std::string& url) {
        return on_navigation_starting(app, label, sender, url);
      });
      !added) {
    return fail("add_NavigationStarting: " + added.error());
  }
  // One handler for history, address, finished loads and title, so one page load sends the state several times.
  constexpr std::pair<platform::PageChange, std::string_view> kChanges[] = {
      {platform::PageChange::history, "add_HistoryChanged: "},
      {platform::PageChange::source, "add_SourceChanged: "},
      {platform::PageChange::navigation_completed, "add_NavigationCompleted: "},
      {platform::PageChange::document_title, "add_DocumentTitleChanged: "},
  };
  // Each pair carries its own error prefix, so one loop can still report exactly which
  // registration failed.
  for (const auto& [change, failure] : kChanges) {
    if (auto added = view.add_page_changed_handler(
            change, [&app, label](WebView& sender) { emit_navigation_state(app, label, sender); });
        !added) {
      return fail(std::string(failure) + added.error());
    }
  }
  // The icon is optional: a failure here is logged as a warning, and the tab goes on with its
  // navigation handlers.
  if (auto added = view.add_favicon_changed_handler(
          [&app, label](WebView& sender) { emit_favicon_changed(app, label, sender); });
      !added) {
    log::warn(kListenersTarget, "[webview] Failed to register favicon listener for '{}': {}", label, added.error());
  }
  log::info(kListenersTarget, "[webview] Native navigation listeners registered for '{}'", label);
  // The web interface gets the current state without waiting for an event.
  emit_navigation_state(app, label, view);
  // Reads the icon directly, so the interface gets it even if the registration above failed.
  emit_favicon_changed(app, label, view);
  return {};
}

Status listen_web_messages(AppHandle& app, const std::string& label, WebView& view) {
  // This callback passes on the result of on_key_pressed, unlike the message callback below, which
  // returns nothing.
  if (auto added = view.add_key_handler(
          [&app, label](WebView&, const platform::KeyPress& key) { return on_key_pressed(app, label, key); });
      !added) {
    return fail("add_AcceleratorKeyPressed: " + added.error());
  }
  if (auto added =
          view.add_page_message_handler([&app, label](WebView&, const std::string& source, const std::string& text) {
            on_page_message(app, label, source, text);
          });
      !added) {
    // The key handler added above stays in place when this second registration fails, so shortcuts
    // may work although an error is returned.
    return fail("add_WebMessageReceived: " + added.error());
  }
  log::info(kListenersTarget, "[webview] Auto-login WebMessageReceived registered for '{}'", label);
  return {};
}

}  // namespace tovanta::webview
