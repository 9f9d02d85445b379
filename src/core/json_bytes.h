#pragma once
// Byte arrays in JSON. The web interface writes bytes as an array of integers 0..255; inside the process they are
// held as a binary value (Json::binary), so that a chunk of 16 KiB is one value and not 16384. Binary values go out
// as such arrays in every JSON text, or, across the page bridge, as Base64 texts with their places named. Pure
// functions; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"

namespace tovanta::json {

// "[0,255,7]", written straight from the bytes.
std::string byte_list_text(std::span<const std::uint8_t> bytes);
void append_byte_list_text(std::string& out, std::span<const std::uint8_t> bytes);

// True when a binary value sits anywhere in `value`.
bool contains_binary(const Json& value);
bool contains_binary(const OrderedJson& value);

// The JSON text of a value with every binary value written as a byte list (json_text() calls this for values that
// hold one).
std::string text_with_byte_lists(const Json& value);
std::string text_with_byte_lists(const OrderedJson& value);

// The JSON text of a value with every binary value written as a Base64 text, and where each sits: a JSON array of
// paths in document order, a path being the array of object keys and array indexes from the top ([] for a binary
// value at the top).
struct TextWithBase64Bytes {
  std::string text;
  std::string paths;
};
TextWithBase64Bytes text_with_base64_bytes(const Json& value);
TextWithBase64Bytes text_with_base64_bytes(const OrderedJson& value);

}  // namespace tovanta::json
