#pragma once
// Text helpers: UTF-8 checks, Unicode lower-casing, debug forms of values and system error texts.

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovanta::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing every maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Encodes UTF-16 as UTF-8, replacing every unpaired surrogate with U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Full Unicode lower-casing of UTF-8 text (multi-character mappings and the final-sigma rule included).
// Invalid sequences are replaced with U+FFFD first.
std::string to_lower(std::string_view utf8);

// The quoted, escaped debug form of a text: "a\"b" -> "\"a\\\"b\"".
std::string debug_quote(std::string_view text);

// `text` with &, <, >, " and ' replaced by their entities; the apostrophe's entity differs between HTML pages
// ("&#39;") and XML documents ("&apos;").
std::string escape_markup(std::string_view text, std::string_view apostrophe);

// "message (os error N)" for an errno value.
std::string os_error_text(int error_number);

// Debug form of a value: texts quoted and escaped, numbers and booleans as they print, optionals as None or
// Some(value), lists as [a, b].
template <class T>
std::string debug_form(const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
}  // namespace detail

template <class T>
std::string debug_form(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return debug_quote(std::string_view(value));
  } else if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? "Some(" + debug_form(*value) + ")" : std::string("None");
  } else if constexpr (detail::is_vector<T>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += debug_form(value[i]);
    }
    return out + "]";
  } else {
    return fmt::format("{}", value);
  }
}

}  // namespace tovanta::text
