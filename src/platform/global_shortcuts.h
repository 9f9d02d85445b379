#pragma once
// System-wide shortcuts: key combinations that the desktop delivers to this program instead of to the focused
// application. No action is attached here; holding the combination is the point. Accelerator texts use the shell's
// syntax: modifiers and one key joined by "+" ("F1", "CommandOrControl+A", "Alt+Escape"); "CommandOrControl" is
// the Control key here.
//
// Threads: parse_accelerator anywhere; GlobalShortcuts may be called from any thread (implementations serialise
// their calls).

#include <cctype>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovanta::platform {

struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // The key's canonical name: "A".."Z", "0".."9", "F1".."F24", "Tab", "Escape", "Space", "Enter", "Backspace",
  // "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right".
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

namespace detail {

inline bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The canonical key name of `token`, or "" when it names no key.
inline std::string canonical_key(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(token);
    return "";
  }
  if ((token[0] == 'F' || token[0] == 'f') && token.size() <= 3) {
    int number = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return "";
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24 && token[1] != '0') return "F" + std::to_string(number);
    return "";
  }
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Esc", "Escape"},
      {"Space", "Space"},
      {"Enter", "Enter"},
      {"Return", "Enter"},
      {"Backspace", "Backspace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "PageUp"},
      {"PageDown", "PageDown"},
      {"Up", "Up"},
      {"Down", "Down"},
      {"Left", "Left"},
      {"Right", "Right"},
  };
  for (const auto& [name, canonical] : kNamed) {
    if (same_letters(token, name)) return std::string(canonical);
  }
  return "";
}

}  // namespace detail

// Parses an accelerator text. Modifier names are matched without regard to case: "CommandOrControl",
// "CmdOrCtrl", "Control", "Ctrl", "Alt", "Option", "Shift", "Super", "Meta". Exactly one key, last.
inline Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (token.empty()) return fail("invalid accelerator `" + std::string(text) + "`: empty part");
    if (have_key) return fail("invalid accelerator `" + std::string(text) + "`: the key must come last");
    using detail::same_letters;
    if (same_letters(token, "CommandOrControl") || same_letters(token, "CmdOrCtrl") || same_letters(token, "Control") ||
        same_letters(token, "Ctrl")) {
      accelerator.control = true;
    } else if (same_letters(token, "Alt") || same_letters(token, "Option")) {
      accelerator.alt = true;
    } else if (same_letters(token, "Shift")) {
      accelerator.shift = true;
    } else if (same_letters(token, "Super") || same_letters(token, "Meta")) {
      accelerator.super = true;
    } else {
      accelerator.key = detail::canonical_key(token);
      if (accelerator.key.empty())
        return fail("invalid accelerator `" + std::string(text) + "`: unknown key `" + std::string(token) + "`");
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail("invalid accelerator `" + std::string(text) + "`: no key");
  return accelerator;
}

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Takes the combination for this program. Fails with the desktop's reason, for instance when another program
  // holds it. Registering a combination this program already holds succeeds.
  virtual Status register_shortcut(const Accelerator& accelerator) = 0;
  // Gives the combination back; a combination not held is no error.
  virtual Status unregister_shortcut(const Accelerator& accelerator) = 0;
};

}  // namespace tovanta::platform
