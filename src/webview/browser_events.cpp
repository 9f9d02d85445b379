/*
 * Builds the JSON that browser tabs send to the web interface and decides which input gets that
 * far. Key presses are mapped to shortcut names, and texts posted by pages pass through checks of
 * source, size, channel and type before they are wrapped. Messages from pages and messages raised
 * natively share one envelope of label, source and message, and the source tells them apart.
 */
#include "webview/browser_events.h"

#include <array>

#include "core/log.h"

namespace tovanta::webview {

namespace {

constexpr std::string_view kBrowserEventsTarget = "Tovanta::commands::webview";

// The natively raised types "__LOGOUT_BLOCKED__" and "__BROWSER_SHORTCUT__" are not listed, so a
// page message that carries one of them is dropped.
constexpr std::array<std::string_view, 10> kAcceptedTypes = {
    "__LOGIN_FORM_DETECTED__",
    "__ACTION_RECORDING_COMPLETE__",
    "__ACTION_RECORDING_INVALIDATED__",
    "__ACTION_REPLAY_COMPLETE__",
    "__ACTION_REPLAY_FAILED__",
    "__GOOGLE_OAUTH_DETECTED__",
    "__EXTERNAL_AUTH_REQUIRED__",
    "__EXTERNAL_AUTH_RECORDING_RESUMED__",
    "__TOAST_ACTION__",
    "__PIN_ACTION__",
};

// `source` is a page address or a fixed native name. page_message_payload lets only http(s)
// sources through, so the two kinds cannot be confused.
Json message_payload(const std::string& label, std::string_view source, Json message) {
  Json payload = Json::object();
  payload["webviewLabel"] = label;
  payload["source"] = source;
  payload["message"] = std::move(message);
  return payload;
}

bool accepted_type(const Json& message) {
  if (!message.is_object()) return false;
  const auto type = message.find("type");
  // The string check has to come before get_ref, which throws when the value has another type.
  if (type == message.end() || !type->is_string()) return false;
  const auto& text = type->get_ref<const std::string&>();
  for (auto accepted : kAcceptedTypes) {
    if (text == accepted) return true;
  }
  return false;
}

}  // namespace

Json new_window_payload(const std::string& label, const std::string& url) {
  Json payload = Json::object();
  payload["url"] = url;
  payload["sourceWebviewLabel"] = label;
  return payload;
}

Json logout_blocked_payload(const std::string& label, const std::string& url) {
  return message_payload(label, "native-logout-blocker", Json{{"type", "__LOGOUT_BLOCKED__"}, {"url", url}});
}

Json shortcut_payload(const std::string& label, std::string_view action) {
  return message_payload(label, "native-accelerator", Json{{"type", "__BROWSER_SHORTCUT__"}, {"action", action}});
}

OrderedJson favicon_payload(const std::string& label, const std::string& favicon_url) {
  OrderedJson payload = OrderedJson::object();
  payload["webviewLabel"] = label;
  payload["faviconUrl"] = favicon_url;
  return payload;
}

std::optional<std::string_view> browser_shortcut(const platform::KeyPress& key) {
  // Alt is handled first and returns in every case, so Ctrl+Alt combinations never reach the Ctrl
  // table. Shift is not looked at here: Alt+Shift+Left still gives "go-back".
  if (key.alt) {
    if (key.ctrl) return std::nullopt;
    if (key.virtual_key == kKeyLeft) return "go-back";
    if (key.virtual_key == kKeyRight) return "go-forward";
    return std::nullopt;
  }
  if (!key.ctrl) return std::nullopt;
  // Tab is tested before Shift rules out the rest, because Shift only reverses its direction.
  // Ctrl+Shift+T gives none.
  if (key.virtual_key == kKeyTab) return key.shift ? "previous-tab" : "next-tab";
  if (key.shift) return std::nullopt;
  if (key.virtual_key == kKeyW) return "close-tab";
  if (key.virtual_key == kKeyT) return "new-tab";
  return std::nullopt;
}

std::optional<Json> page_message_payload(const std::string& label, const std::string& source, std::string_view text) {
  if (!source.starts_with("http://") && !source.starts_with("https://")) return std::nullopt;
  // The size is tested before parsing, so an oversized text costs no parse. A text of exactly
  // 1,048,576 bytes still passes.
  if (text.size() > kMaxPageMessageBytes) {
    log::warn(kBrowserEventsTarget, "[webview] Rejected oversized auto-login message for '{}'", label);
    return std::nullopt;
  }
  auto parsed = parse_json(text, DuplicateKeys::allow_last_wins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto channel = parsed->find("channel");
  if (channel == parsed->end() || !channel->is_string() || *channel != kAutologinChannel) return std::nullopt;
  const auto message = parsed->find("message");
  if (message == parsed->end() || !accepted_type(*message)) return std::nullopt;
  // The message is moved out of `parsed`, which is not used again; its address stays `source` as
  // the caller gave it, whatever the page wrote in its own keys.
  return message_payload(label, source, std::move(*message));
}

}  // namespace tovanta::webview
