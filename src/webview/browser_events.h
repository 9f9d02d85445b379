#pragma once
// What browser tabs tell the web interface: the payloads of the new-window, auto-login message and favicon events,
// the browser shortcut table and the check of messages that pages post. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/webview.h"

namespace tovanta::webview {

inline constexpr std::string_view kNewWindowRequestedEvent = "browser://new-window-requested";
inline constexpr std::string_view kAutologinMessageEvent = "browser://autologin-message";
inline constexpr std::string_view kFaviconChangedEvent = "browser://favicon-changed";

// The only channel on which pages may post.
inline constexpr std::string_view kAutologinChannel = "halvorn-autologin-v2";
// Larger page messages (in UTF-8 bytes) are rejected.
inline constexpr std::size_t kMaxPageMessageBytes = 1'048'576;

// {"sourceWebviewLabel", "url"}, keys sorted.
Json new_window_payload(const std::string& label, const std::string& url);
// {"message": {"type": "__LOGOUT_BLOCKED__", "url"}, "source": "native-logout-blocker", "webviewLabel"}.
Json logout_blocked_payload(const std::string& label, const std::string& url);
// {"message": {"action", "type": "__BROWSER_SHORTCUT__"}, "source": "native-accelerator", "webviewLabel"}.
Json shortcut_payload(const std::string& label, std::string_view action);
// {"webviewLabel", "faviconUrl"}, in this order.
OrderedJson favicon_payload(const std::string& label, const std::string& favicon_url);

// Windows virtual-key codes of the shortcut keys.
inline constexpr int kKeyTab = 0x09;
inline constexpr int kKeyLeft = 0x25;
inline constexpr int kKeyRight = 0x27;
inline constexpr int kKeyT = 0x54;
inline constexpr int kKeyW = 0x57;

// The browser shortcut a key press stands for ("go-back", "go-forward", "close-tab", "new-tab", "next-tab",
// "previous-tab"), or none. With Alt only Left and Right count, and only without Ctrl; with Ctrl alone W, T and Tab.
std::optional<std::string_view> browser_shortcut(const platform::KeyPress& key);

// The "browser://autologin-message" payload for a text that a page posted, or none when the message is ignored:
// a source that is not http(s), a text that is not a JSON object, another channel, or a "message" that is not an
// object with one of the accepted types. The "message" object is copied whole, the page's own keys included. A
// text over kMaxPageMessageBytes is logged as a warning.
std::optional<Json> page_message_payload(const std::string& label, const std::string& source, std::string_view text);

}  // namespace tovanta::webview
