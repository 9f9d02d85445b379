/*
 * Converts text to UTF-16 bytes and bytes to a hexadecimal digest. The two functions share no
 * state and may be called in any order.
 */
#include "system/encoding.h"

#include <openssl/evp.h>

#include <array>

#include "core/text.h"

namespace tovanta::system {

std::string utf16le_bytes(std::string_view utf8) {
  // The loop below trusts the lead byte and reads the continuation bytes without a bounds check,
  // so the text has to be valid UTF-8 before it starts.
  const std::string text = text::utf8_lossy(utf8);
  std::string out;
  const auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    std::uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    i += length;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here: its upper ten bits give the unit 0xD83D, its lower ten bits
      // 0xDE00.
      c -= 0x10000;
      unit(0xD800 | (c >> 10));
      unit(0xDC00 | (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace tovanta::system
