#include "core/json.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "core/json_bytes.h"

namespace tovanta {
namespace {

// Thrown inside the parser callback only, and caught in parse_json before it returns.
struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1 when there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every escaped surrogate that lacks its partner written as "\ufffd"; nothing when there is none.
// Only escapes inside strings are looked at; everything else is left for the parser to judge.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this offset is in `out` already
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = escaped_unit(text, i);
    if (unit < 0) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      i += 11;  // a whole pair
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!out) out.emplace().reserve(text.size());
      out->append(text.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
    }
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// "line L column C" for a byte offset.
std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line, column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// nlohmann's messages begin with "[json.exception.parse_error.101] parse error at line 1, column 5: ".
std::string short_parse_message(const std::string& what) {
  const auto colon = what.find(": ");
  std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
  if (const auto semicolon = reason.find("; "); semicolon != std::string::npos) reason = reason.substr(semicolon + 2);
  return reason;
}

}  // namespace

std::string json_text(const Json& value, int indent) {
  if (json::contains_binary(value)) return json::text_with_byte_lists(value);
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const OrderedJson& value, int indent) {
  if (json::contains_binary(value)) return json::text_with_byte_lists(value);
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates) {
  const auto mended = replace_lone_surrogate_escapes(text);
  if (mended) text = *mended;
  std::vector<std::set<std::string>> seen_keys;
  const Json::parser_callback_t on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // `depth` counts the containers around this one; the check comes before the reader goes a level deeper.
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
    if (duplicates == DuplicateKeys::reject) {
      if (event == Json::parse_event_t::object_start) {
        seen_keys.emplace_back();
      } else if (event == Json::parse_event_t::object_end) {
        seen_keys.pop_back();
      } else if (event == Json::parse_event_t::key) {
        std::string key = parsed.get<std::string>();
        if (!seen_keys.back().insert(key).second) throw DuplicateKey{std::move(key)};
      }
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), on_event);
  } catch (const DuplicateKey& duplicate) {
    return fail(fmt::format("duplicate key `{}`", duplicate.key));
  } catch (const TooDeep&) {
    return fail(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
  } catch (const Json::parse_error& error) {
    return fail(fmt::format("{} at {}", short_parse_message(error.what()), position_of(text, error.byte)));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

namespace json {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", json_text(value));
    case Json::value_t::string:
      return "string " + json_text(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace json
}  // namespace tovanta
