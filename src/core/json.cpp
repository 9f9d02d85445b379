#include "core/json.h"

#include <fmt/format.h>

#include <set>

namespace tovanta {
namespace {

// Thrown inside the parser callback only, and caught in parse_json before it returns.
struct DuplicateKey {
  std::string key;
};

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

Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates) {
  std::vector<std::set<std::string>> seen_keys;
  const Json::parser_callback_t on_event = [&](int, Json::parse_event_t event, Json& parsed) {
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
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return "string " + value.dump();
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
