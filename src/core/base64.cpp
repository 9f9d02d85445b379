/*
 * Turns bytes into padded Base64 text and back, with a single alphabet string behind both
 * directions. Encoding indexes that string by six-bit groups, while decoding looks characters up
 * in an inverse table computed from it at compile time. Both public decoders run the same template
 * and differ only in the container it fills; a failure returns its text and drops the bytes
 * gathered so far.
 */
#include "core/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace tovanta {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet, -1 for every other byte.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}
constexpr auto kValues = make_table();

std::string describe_byte(unsigned char byte) {
  return byte >= 32 && byte < 127 ? fmt::format("'{}'", static_cast<char>(byte)) : fmt::format("0x{:02x}", byte);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Plain char may be signed, so without the casts a byte such as 0xff would sign-extend and
    // overwrite its neighbours' bits.
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // A single "M" (0x4D) gives the indexes 19 and 16, hence "TQ==".
  if (const auto rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], rest == 2 ? kAlphabet[(n >> 6) & 63] : '=', '='};
  }
  return out;
}

namespace {

template <class Out>
Result<Out> decode_into(std::string_view text) {
  std::size_t data_length = text.size();
  std::size_t padding = 0;
  // At most two "=" are stripped; a third stays in the data and fails below as an invalid
  // character.
  while (data_length > 0 && text[data_length - 1] == '=' && padding < 2) {
    --data_length;
    ++padding;
  }
  Out out;
  out.reserve((text.size() + 3) / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int value = kValues[byte];
    if (value < 0) return fail(fmt::format("invalid character {} at offset {}", describe_byte(byte), i));
    // Bits already written out drift upwards and fall off the top; the 0xff mask below hides those
    // still present.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<typename Out::value_type>((bits >> bit_count) & 0xff));
    }
  }
  // Padding, once present, must complete a group of four: "TQ" decodes, "TQ=" fails at offset 2.
  if (padding > 0 && text.size() % 4 != 0) return fail(fmt::format("invalid padding at offset {}", data_length));
  // One character left over carries six bits, too few for a byte.
  if (data_length % 4 == 1) return fail(fmt::format("invalid length {}", text.size()));
  return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) { return decode_into<std::string>(text); }

Result<std::vector<std::uint8_t>> base64_decode_bytes(std::string_view text) {
  return decode_into<std::vector<std::uint8_t>>(text);
}

}  // namespace tovanta
