/*
 * Pins down how JSON text is parsed, written and read into C++ types. Parsing is checked for
 * duplicate keys, nesting depth, surrogate escapes and error positions, and writing for invalid
 * UTF-8 and key order. Typed reads run from one table in which each row carries its own reader, so
 * values and error messages of many types are compared as plain text.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace tovanta {
namespace {

TEST(StrictJson, RejectsDuplicateKeysAtAnyDepth) {
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").error(), "duplicate key `a`");
  EXPECT_EQ(parse_json(R"({"o":{"k":1,"k":1}})").error(), "duplicate key `k`");
  // Equal keys in sibling objects are not duplicates.
  EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])"));
  // Opting out of the duplicate check keeps the later value, so `a` reads as 2 instead of being
  // refused.
  const auto lenient = parse_json(R"({"a":1,"a":2})", DuplicateKeys::allow_last_wins);
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["a"], 2);
}

// Nested arrays as text: `levels` opening brackets, then as many closing ones.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StrictJson, RefusesNestingDeeperThanTheLimit) {
  EXPECT_TRUE(parse_json(nested_arrays(256)));
  EXPECT_EQ(parse_json(nested_arrays(257)).error(), "nesting deeper than 256 levels");
  // The object uses up one level itself, so the arrays inside it reach the limit one bracket
  // sooner.
  EXPECT_EQ(parse_json(R"({"a":)" + nested_arrays(300) + "}").error(), "nesting deeper than 256 levels");
  // Refused at the level too many, long before a deep document would be built: a million levels cost nothing.
  EXPECT_EQ(parse_json(std::string(1'000'000, '[')).error(), "nesting deeper than 256 levels");
  std::string objects;
  // Objects count towards the same limit as arrays: 257 opened objects around the value 1 are one
  // too many, although the text is well formed.
  for (int i = 0; i < 257; ++i) objects += R"({"k":)";
  EXPECT_EQ(parse_json(objects + "1" + std::string(257, '}')).error(), "nesting deeper than 256 levels");
}

TEST(StrictJson, LoneEscapedSurrogatesReadAsReplacementCharacter) {
  struct Case {
    std::string text;
    std::string value;  // the string read, UTF-8
  };
  // The raw strings hand the backslash escapes to the parser untouched, while the expected values
  // are the UTF-8 bytes themselves. One expected value is split into two literals because a
  // following `b` would otherwise be taken as another hex digit of `\xBD`.
  const std::vector<Case> cases = {
      {R"("\ud800")", "\xEF\xBF\xBD"},  // a high surrogate alone
      {R"("a\udfffb")",
       "a\xEF\xBF\xBD"
       "b"},                                                        // a low surrogate alone
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                    // a whole pair stays the emoji
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // a cut pair before a whole one
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // the halves in the wrong order
      {R"("\\ud800")", "\\ud800"},                                  // an escaped backslash, not an escape
      {R"("\uD800x")", "\xEF\xBF\xBDx"},                            // upper-case digits
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->get<std::string>(), c.value) << c.text;
  }
  // In keys too, and outside strings nothing changes: the text is still refused as it was.
  EXPECT_EQ(parse_json(R"({"\udc00":1})")->begin().key(), "\xEF\xBF\xBD");
  EXPECT_FALSE(parse_json(R"([\ud800])"));
  EXPECT_FALSE(parse_json(R"("\ud80")"));
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacters) {
  // Covers a valid two-byte character, a byte that can't occur in UTF-8, a lead byte with nothing
  // after it, and two bytes of a three-byte character. The last gives one replacement character,
  // not two.
  Json value{{"ok", "caf\xC3\xA9"}, {"bad\xFF", "x\xC3"}, {"list", {"\xE2\x82", 1}}};
  const std::string text = json_text(value);
  EXPECT_EQ(text, "{\"bad\xEF\xBF\xBD\":\"x\xEF\xBF\xBD\",\"list\":[\"\xEF\xBF\xBD\",1],\"ok\":\"caf\xC3\xA9\"}");
  EXPECT_TRUE(parse_json(text));
  OrderedJson record;
  record["roomCode"] = "\xFF";
  EXPECT_EQ(json_text(record, 2), "{\n  \"roomCode\": \"\xEF\xBF\xBD\"\n}");
}

TEST(StrictJson, SyntaxErrorNamesThePosition) {
  const auto result = parse_json("{\n  \"a\": tru }");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("line 2 column"), std::string::npos) << result.error();
}

// The reader is held as a std::function so that rows for different C++ types fit in one table.
struct ReadCase {
  const char* name;
  const char* json;
  std::function<Result<std::string>(const Json&)> read;  // the value printed, or the error
  const char* expected;
};

// Reads a `T` and prints it as text, passing a read error on unchanged. The branches are chosen at
// compile time because std::to_string takes neither strings nor optionals, and would print a bool
// as 1 or 0. Doubles come out with six decimals, so 3 prints as `3.000000`.
template <class T>
std::function<Result<std::string>(const Json&)> reader() {
  return [](const Json& v) -> Result<std::string> {
    auto r = json::read<T>(v);
    if (!r) return fail(r.error());
    if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
      return *r ? std::to_string(**r) : "absent";
    else if constexpr (std::is_same_v<T, std::string>)
      return *r;
    else if constexpr (std::is_same_v<T, bool>)
      return *r ? "true" : "false";
    else
      return std::to_string(*r);
  };
}

class TypedReaders : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TypedReaders, ReadOrExplain) {
  const auto& c = GetParam();
  const auto value = parse_json(c.json);
  // Every row must hold valid JSON, so that an error compared below comes from the typed reader
  // and not from the parser.
  ASSERT_TRUE(value) << value.error();
  const auto result = c.read(*value);
  // Value and error are compared with the same field, so a row meant to fail simply gives its
  // message as `expected`.
  EXPECT_EQ(result ? *result : result.error(), c.expected);
}

// Integer rows sit on the edges of their types: 4294967295 fits u32 and 4294967296 doesn't. The
// closing lambda turns each row's name into the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedReaders,
    ::testing::Values(
        ReadCase{"float_as_integer", "100.0", reader<std::uint32_t>(),
                 "invalid type: floating point `100.0`, expected u32"},
        ReadCase{"negative_as_u32", "-1", reader<std::uint32_t>(), "invalid value: integer `-1`, expected u32"},
        ReadCase{"u32_max", "4294967295", reader<std::uint32_t>(), "4294967295"},
        ReadCase{"u32_overflow", "4294967296", reader<std::uint32_t>(),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"u8_overflow", "256", reader<std::uint8_t>(), "invalid value: integer `256`, expected u8"},
        ReadCase{"u16_ok", "65535", reader<std::uint16_t>(), "65535"},
        ReadCase{"u64_max", "18446744073709551615", reader<std::uint64_t>(), "18446744073709551615"},
        ReadCase{"i64_min", "-9223372036854775808", reader<std::int64_t>(), "-9223372036854775808"},
        ReadCase{"i64_overflow", "9223372036854775808", reader<std::int64_t>(),
                 "invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{"text_as_integer", "\"5\"", reader<std::uint32_t>(), "invalid type: string \"5\", expected u32"},
        ReadCase{"integer_as_float", "3", reader<double>(), "3.000000"},
        ReadCase{"null_as_text", "null", reader<std::string>(), "invalid type: null, expected a string"},
        ReadCase{"bool_as_text", "true", reader<std::string>(), "invalid type: boolean `true`, expected a string"},
        ReadCase{"map_as_bool", "{}", reader<bool>(), "invalid type: map, expected a boolean"},
        ReadCase{"null_optional", "null", reader<std::optional<std::uint32_t>>(), "absent"},
        ReadCase{"present_optional", "7", reader<std::optional<std::uint32_t>>(), "7"},
        ReadCase{"bad_optional", "[]", reader<std::optional<std::uint32_t>>(), "invalid type: sequence, expected u32"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonFields, RequiredAndOptionalFields) {
  const Json object = Json::parse(R"({"count": 3, "name": null})");
  EXPECT_EQ(json::field<std::uint32_t>(object, "count"), 3u);
  EXPECT_EQ(json::field<std::uint32_t>(object, "missing").error(), "missing field `missing`");
  // The outer `*` unwraps the read result and leaves the optional. A null field and an absent one
  // both give nullopt, whereas a required field reports the absence as an error.
  EXPECT_EQ(*json::optional_field<std::string>(object, "name"), std::nullopt);
  EXPECT_EQ(*json::optional_field<std::string>(object, "absent"), std::nullopt);
  // An element that doesn't fit fails the whole field, and the message names the value 300 but not
  // the field.
  EXPECT_EQ(json::field<std::vector<std::uint8_t>>(Json::parse(R"({"b":[1,300]})"), "b").error(),
            "invalid value: integer `300`, expected u8");
}

TEST(JsonObjects, MapsSortKeysAndRecordsKeepTheirOrder) {
  Json map;
  map["zeta"] = 1;
  map["Alpha"] = 2;
  map["alpha"] = 3;
  // Keys sort by byte value, so upper-case `A` (0x41) comes before lower-case `a` (0x61), whatever
  // the order of insertion.
  EXPECT_EQ(map.dump(), R"({"Alpha":2,"alpha":3,"zeta":1})");
  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  EXPECT_EQ(record.dump(), R"({"zeta":1,"alpha":2})");
}

}  // namespace
}  // namespace tovanta
