#pragma once
// Named events between the native side and the pages: a name and a JSON payload.
//
// Native code emits to every page or to the pages of one window; pages emit to every page and to the native
// application-wide listeners, or to one window. Listener callbacks run on the UI thread.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"

namespace tovanta::platform {

// A payload as JSON text, so that records keep their declared key order on the way to the page.
class EventPayload {
 public:
  EventPayload() = default;  // null
  EventPayload(const Json& value) : text_(tovanta::json_text(value)) {}
  EventPayload(const OrderedJson& value) : text_(tovanta::json_text(value)) {}
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, EventPayload> && !std::same_as<std::remove_cvref_t<T>, Json> &&
           !std::same_as<std::remove_cvref_t<T>, OrderedJson> && std::is_constructible_v<Json, T>)
      EventPayload(T&& value)
      : text_(tovanta::json_text(Json(std::forward<T>(value)))) {}

  // Takes JSON text as it stands; the caller vouches that it is one valid JSON value.
  static EventPayload from_json_text(std::string text) {
    EventPayload payload;
    payload.text_ = std::move(text);
    return payload;
  }

  const std::string& json_text() const { return text_; }

 private:
  std::string text_ = "null";
};

// One event as a native listener receives it.
struct AppEvent {
  std::string name;
  Json payload;
  // The label of the window whose page emitted it; empty for events emitted by native code.
  std::string source;
};

using EventHandler = std::function<void(const AppEvent&)>;
using ListenerId = std::uint64_t;

// Event names are non-empty and made of ASCII letters, digits, "-", "/", ":" and "_" ("app-ready",
// "system://screen-lock-changed", "timer:action").
inline bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

}  // namespace tovanta::platform
