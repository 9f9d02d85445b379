/*
 * Renders JSON trees that hold binary values as text, and reads byte arrays back out of JSON. One
 * recursive writer serves both JSON types and both output forms: it walks objects and arrays
 * itself, leaves keys and scalars to the library's dump, and writes a binary value either as a
 * decimal list or as a Base64 string whose path it records. The list form uses the same appender
 * that callers can reach directly with raw bytes.
 */
#include "core/json_bytes.h"

#include <array>
#include <cstring>
#include <string_view>

#include "core/base64.h"

namespace tovanta::json {
namespace {

// Each byte's decimal digits and a comma, so that a list is written with one copy per byte.
struct DecimalTable {
  // Four characters fit the longest entry, "255,", exactly; no terminator is stored, so `length`
  // tells how much of an entry counts.
  std::array<std::array<char, 4>, 256> text{};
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
  // Built on first use, which the language makes thread-safe, and only read afterwards.
  static const DecimalTable table;
  return table;
}

enum class BinaryForm { byte_list, base64 };

// An instance serves one top-level value, since its output and paths accumulate. Each push onto
// path_ is matched by a pop after the child, so at any moment path_ leads to the value being
// written.
template <class BasicJson>
class Writer {
 public:
  explicit Writer(BinaryForm form) : form_(form) {}

  void write(const BasicJson& value) {
    switch (value.type()) {
      case BasicJson::value_t::object: {
        out_ += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          // Dumping the key as a JSON string adds the quotes and escapes, and replaces invalid
          // UTF-8.
          append_scalar(BasicJson(it.key()));
          out_ += ':';
          path_.emplace_back(it.key());
          write(it.value());
          path_.pop_back();
        }
        out_ += '}';
        return;
      }
      case BasicJson::value_t::array: {
        out_ += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (i > 0) out_ += ',';
          path_.emplace_back(i);
          write(value[i]);
          path_.pop_back();
        }
        out_ += ']';
        return;
      }
      case BasicJson::value_t::binary:
        write_binary(value.get_binary());
        return;
      default:
        append_scalar(value);
    }
  }

  std::string take_text() { return std::move(out_); }
  std::string paths_text() const { return paths_.dump(); }

 private:
  void append_scalar(const BasicJson& value) {
    out_ += value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
  }

  void write_binary(const std::vector<std::uint8_t>& bytes) {
    // A byte list records no path. Base64 needs one, because in the text it looks like any other
    // string.
    if (form_ == BinaryForm::byte_list) return append_byte_list_text(out_, bytes);
    out_ += '"';
    // The Base64 alphabet has no quote or backslash, so the text needs no escaping.
    out_ += base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    out_ += '"';
    // Stores a copy of the current path: bytes at index 1 of the array under "a" give ["a",1].
    paths_.push_back(Json(path_));
  }

  BinaryForm form_;
  std::string out_;
  std::vector<Json> path_;  // keys and indexes down to the value being written
  Json paths_ = Json::array();
};

template <class BasicJson>
bool holds_binary(const BasicJson& value) {
  if (value.is_binary()) return true;
  // Iterating over a number or string yields that value itself, so without this check the
  // recursion would not end.
  if (!value.is_structured()) return false;
  for (const auto& member : value) {
    if (holds_binary(member)) return true;
  }
  return false;
}

template <class BasicJson>
std::string write_byte_lists(const BasicJson& value) {
  Writer<BasicJson> writer(BinaryForm::byte_list);
  writer.write(value);
  return writer.take_text();
}

template <class BasicJson>
TextWithBase64Bytes write_base64_bytes(const BasicJson& value) {
  Writer<BasicJson> writer(BinaryForm::base64);
  writer.write(value);
  auto paths = writer.paths_text();
  return {writer.take_text(), std::move(paths)};
}

}  // namespace

void append_byte_list_text(std::string& out, std::span<const std::uint8_t> bytes) {
  const auto& table = decimal_table();
  const std::size_t start = out.size();
  // Reserves the worst case, four characters per byte plus the brackets, after the text already in
  // `out`; the last resize cuts off the excess.
  out.resize(start + bytes.size() * 4 + 2);
  char* cursor = out.data() + start;
  *cursor++ = '[';
  for (const std::uint8_t byte : bytes) {
    // Copies all four characters whatever the entry's length, then advances by the real length, so
    // the next write covers the surplus. For 0 and 255 the cursor goes from 1 to 3 to 7.
    std::memcpy(cursor, table.text[byte].data(), 4);
    cursor += table.length[byte];
  }
  // Without the test, an empty list would have its "[" overwritten by the "]".
  if (!bytes.empty()) --cursor;  // the last comma
  *cursor++ = ']';
  out.resize(static_cast<std::size_t>(cursor - out.data()));
}

std::string byte_list_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_byte_list_text(out, bytes);
  return out;
}

bool contains_binary(const Json& value) { return holds_binary(value); }
bool contains_binary(const OrderedJson& value) { return holds_binary(value); }

std::string text_with_byte_lists(const Json& value) { return write_byte_lists(value); }
std::string text_with_byte_lists(const OrderedJson& value) { return write_byte_lists(value); }

TextWithBase64Bytes text_with_base64_bytes(const Json& value) { return write_base64_bytes(value); }
TextWithBase64Bytes text_with_base64_bytes(const OrderedJson& value) { return write_base64_bytes(value); }

Result<std::vector<std::uint8_t>> Reader<std::vector<std::uint8_t>>::read(const Json& value) {
  if (value.is_binary()) return std::vector<std::uint8_t>(value.get_binary());
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const Json& item : value) {
    // Must come before the signed case: is_number_integer() is true for unsigned values too, and
    // one above the int64 range would be reported as a negative number.
    if (item.is_number_unsigned()) {
      const auto n = item.get<std::uint64_t>();
      if (n > 255) return fail("invalid value: integer `" + std::to_string(n) + "`, expected u8");
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (item.is_number_integer()) {
      // Reached by negative numbers and by values built in code from a signed int, so 0 to 255
      // must be accepted here as well.
      const auto n = item.get<std::int64_t>();
      if (n < 0 || n > 255) return fail("invalid value: integer `" + std::to_string(n) + "`, expected u8");
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else {
      // Floating-point numbers land here too, so 3.0 is refused; one bad element fails the whole
      // read.
      return fail(invalid_type(item, "u8"));
    }
  }
  return bytes;
}

}  // namespace tovanta::json
