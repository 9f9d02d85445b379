#pragma once
// JSON on nlohmann-json: `Json` sorts object keys (objects assembled as maps), `OrderedJson` keeps insertion
// order (records with a declared key order). The readers below never throw; their error texts are short and
// stable so that callers can wrap them ("invalid type: string \"x\", expected u32").

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The value, or null when it is absent.
template <class T>
OrderedJson value_or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// The JSON text of a value, for every place where JSON leaves the process (IPC replies, events, files, sockets).
// Never throws: a text or key that is not valid UTF-8 has each invalid sequence replaced with U+FFFD. Compact
// when `indent` is negative, else pretty-printed with that many spaces. Binary values are written as arrays of
// byte values (compact then, whatever `indent` asks).
std::string json_text(const Json& value, int indent = -1);
std::string json_text(const OrderedJson& value, int indent = -1);

// Arrays and objects nest at most this deep in a document parse_json accepts.
inline constexpr int kMaxJsonDepth = 256;

enum class DuplicateKeys { allow_last_wins, reject };

// Parses one JSON document. With DuplicateKeys::reject an object that names a key twice fails with
// "duplicate key `k`". Syntax errors are "<what> at line L column C". A document nested deeper than
// kMaxJsonDepth fails with "nesting deeper than 256 levels" as soon as the reader meets the level too many. An
// escaped surrogate without its partner ("\ud800", as JavaScript writes a text cut inside a pair) reads as U+FFFD.
Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::reject);

namespace json {

// How a value is named in mismatch texts: `string "x"`, `integer `-1``, `floating point `100.0``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string describe(const Json& value);

// "invalid type: <describe>, expected <what>"
std::string invalid_type(const Json& value, std::string_view expected);

template <class T>
struct Reader;  // Reader<T>::read(const Json&) -> Result<T>; specialised below

// Converts a JSON value to T with a mismatch text on failure.
template <class T>
Result<T> read(const Json& value) {
  return Reader<T>::read(value);
}

// A required field of an object: "missing field `key`" when absent, a mismatch text otherwise.
template <class T>
Result<T> field(const Json& object, std::string_view key);

// An optional field: absent or null gives std::nullopt.
template <class T>
Result<std::optional<T>> optional_field(const Json& object, std::string_view key);

// ---- implementation -------------------------------------------------------------------------------------------

template <std::integral T>
requires(!std::same_as<T, bool>) struct Reader<T> {
  static constexpr std::string_view name() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    } else {
      return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    }
  }
  static Result<T> read(const Json& v) {
    using Limits = std::numeric_limits<T>;
    const std::string expected(name());
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(Limits::max()))
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < static_cast<std::int64_t>(Limits::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(Limits::max())))
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
      return static_cast<T>(n);
    }
    return fail(invalid_type(v, expected));
  }
};

template <std::floating_point T>
struct Reader<T> {
  static Result<T> read(const Json& v) {
    if (!v.is_number()) return fail(invalid_type(v, sizeof(T) == 4 ? "f32" : "f64"));
    return v.get<T>();
  }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Reader<Json> {
  static Result<Json> read(const Json& v) { return v; }
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Reader<T>::read(v);
    if (!inner) return fail(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

// Bytes: a binary value (the bridge's form, core/json_bytes.h), or an array of integers 0..255 with the texts of
// the u8 reader for an element out of range or of another type.
template <>
struct Reader<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(const Json& value);
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto element = Reader<T>::read(item);
      if (!element) return fail(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  }
};

template <class T>
Result<T> field(const Json& object, std::string_view key) {
  if (!object.is_object()) return fail(invalid_type(object, "a map"));
  const auto it = object.find(key);
  if (it == object.end()) return fail("missing field `" + std::string(key) + "`");
  return read<T>(*it);
}

template <class T>
Result<std::optional<T>> optional_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return fail(invalid_type(object, "a map"));
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto value = read<T>(*it);
  if (!value) return fail(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace json
}  // namespace tovanta
