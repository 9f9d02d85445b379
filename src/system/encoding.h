#pragma once
// Byte encodings used by the system facts: UTF-16 little-endian and SHA-256 in hexadecimal.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovanta::system {

// UTF-8 text as UTF-16 little-endian bytes; invalid sequences become U+FFFD.
std::string utf16le_bytes(std::string_view utf8);

// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tovanta::system
