#pragma once
// One blocking request of the web interface and its optional display texts, and the two conditions the whole input
// blocker derives from it. Plain values: any thread.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record.h"

namespace tovanta::input_blocker {

// Texts that replace the built-in Korean ones; an absent entry keeps the built-in text.
struct LocaleTexts {
  std::optional<std::string> touch_blocking{};
  std::optional<std::string> keyboard_blocking{};
  std::optional<std::string> touch_keyboard_blocking{};
  // The four focus texts are accepted and kept; no page shows them.
  std::optional<std::string> focus_blocking{};
  std::optional<std::string> touch_focus_blocking{};
  std::optional<std::string> keyboard_focus_blocking{};
  std::optional<std::string> touch_keyboard_focus_blocking{};
  std::optional<std::string> ai_focus_label{};
  bool operator==(const LocaleTexts&) const = default;
};

struct InputBlockerOptions {
  bool block_touch = false;
  bool block_mouse = false;
  bool block_keyboard = false;
  bool focus_mode = false;
  bool lock_screen = false;
  std::optional<LocaleTexts> locale_texts{};
  bool operator==(const InputBlockerOptions&) const = default;
};

// Full-screen blocker windows: touch, mouse or the whole screen is blocked.
inline bool wants_blocker_windows(const InputBlockerOptions& options) {
  return options.block_touch || options.block_mouse || options.lock_screen;
}

// Blocking shortcuts, the keyboard-hook helper and the focus thread: the keyboard or the whole screen is blocked.
inline bool wants_keyboard_blocking(const InputBlockerOptions& options) {
  return options.block_keyboard || options.lock_screen;
}

// Anything at all is blocked (the focus row alone blocks nothing).
inline bool blocks_anything(const InputBlockerOptions& options) {
  return options.block_touch || options.block_mouse || options.block_keyboard || options.lock_screen;
}

}  // namespace tovanta::input_blocker

namespace tovanta::json {

template <>
struct RecordSchema<input_blocker::LocaleTexts> {
  using T = input_blocker::LocaleTexts;
  static constexpr std::string_view name = "LocaleTexts";
  static constexpr auto fields = std::tuple{
      record_field("touchBlocking", &T::touch_blocking),
      record_field("keyboardBlocking", &T::keyboard_blocking),
      record_field("touchKeyboardBlocking", &T::touch_keyboard_blocking),
      record_field("focusBlocking", &T::focus_blocking),
      record_field("touchFocusBlocking", &T::touch_focus_blocking),
      record_field("keyboardFocusBlocking", &T::keyboard_focus_blocking),
      record_field("touchKeyboardFocusBlocking", &T::touch_keyboard_focus_blocking),
      record_field("aiFocusLabel", &T::ai_focus_label),
  };
};

}  // namespace tovanta::json
