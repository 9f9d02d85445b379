/*
 * Converts between JSON number arrays and raw bytes. Reading checks each element and stops at the
 * first bad one, so no partial result comes back; writing copies ready-made digit texts from a
 * table built once.
 */
#include "files/byte_array.h"

#include <array>
#include <cstring>

namespace tovanta::files {
namespace {

struct DecimalTable {
  std::array<std::array<char, 4>, 256> text{};  // "255," at most
  std::array<std::uint8_t, 256> length{};

  DecimalTable() {
    for (unsigned value = 0; value < 256; ++value) {
      const std::string digits = std::to_string(value) + ",";
      std::memcpy(text[value].data(), digits.data(), digits.size());
      length[value] = static_cast<std::uint8_t>(digits.size());
    }
  }
};

const DecimalTable& decimal_table() {
  // Built on first use; the language makes this initialisation thread-safe, and the table is only
  // read afterwards.
  static const DecimalTable table;
  return table;
}

}  // namespace

Result<ByteVector> read_byte_array(const Json& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  ByteVector bytes;
  bytes.reserve(value.size());
  for (const Json& item : value) {
    // Tested first because the signed test below also accepts unsigned numbers, and a very large
    // one would not fit the signed type.
    if (item.is_number_unsigned()) {
      const auto n = item.get<std::uint64_t>();
      if (n > 255) return fail("invalid value: integer `" + std::to_string(n) + "`, expected u8");
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (item.is_number_integer()) {
      const auto n = item.get<std::int64_t>();
      if (n < 0 || n > 255) return fail("invalid value: integer `" + std::to_string(n) + "`, expected u8");
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else {
      return fail(json::invalid_type(item, "u8"));
    }
  }
  return bytes;
}

std::string byte_array_json(const ByteVector& bytes) {
  const auto& table = decimal_table();
  std::string out;
  // Four characters per byte cover the longest entry, plus two brackets. The copy below moves four
  // characters even for short entries, and this size also keeps the last copy inside the buffer.
  out.resize(bytes.size() * 4 + 2);
  char* cursor = out.data();
  *cursor++ = '[';
  for (const std::uint8_t byte : bytes) {
    std::memcpy(cursor, table.text[byte].data(), 4);
    cursor += table.length[byte];
  }
  if (!bytes.empty()) --cursor;  // the last comma
  *cursor++ = ']';
  // Cuts the unused rest: "[0,255,7]" reserves 14 characters and keeps 9.
  out.resize(static_cast<std::size_t>(cursor - out.data()));
  return out;
}

}  // namespace tovanta::files
