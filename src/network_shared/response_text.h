#pragma once
// How an HTTP response reaches the web interface as text: reason phrases, header values and the body decoded
// from its character set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovanta::network {

// The standard reason phrase ("OK", "Not Found", ...), or the empty text for a code that has none.
std::string_view reason_phrase(std::uint16_t status);

// The value when every byte is visible ASCII or a tab, else the empty text.
std::string visible_header_value(std::string_view value);

// The character-set label of a Content-Type value, when the value is well formed and names a known label.
std::optional<std::string> content_type_charset(std::string_view content_type);

// Decodes a body to UTF-8: a byte-order mark wins, then the Content-Type's charset, then UTF-8. Malformed
// sequences become U+FFFD; decoding never fails.
std::string decode_body_text(std::optional<std::string_view> content_type, std::string_view body);

}  // namespace tovanta::network
