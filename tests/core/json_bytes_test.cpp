// Byte arrays held as one binary value: written as arrays of byte values, or as Base64 with their places for the
// page bridge, and read back from either form.

#include "core/json_bytes.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace tovanta::json {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Every byte value, repeated up to `size` bytes.
ByteVector cycling(std::size_t size) {
  ByteVector bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(ByteLists, RoundTripEveryByteValueAndTheChunkSizes) {
  ByteVector every(256);
  for (unsigned i = 0; i < 256; ++i) every[i] = static_cast<std::uint8_t>(i);
  for (const auto& bytes : {every, ByteVector{}, cycling(16384), cycling(16385)}) {
    SCOPED_TRACE(bytes.size());
    const Json binary = Json::binary(bytes);
    // Written exactly as the JSON writer writes the same bytes as an array.
    const std::string text = json_text(binary);
    EXPECT_EQ(text, Json(bytes).dump());
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(read<ByteVector>(*parsed).value(), bytes);
    EXPECT_EQ(read<ByteVector>(binary).value(), bytes);
  }
}

TEST(ByteLists, BinaryValuesInsideRecordsKeepTheirOrderAndEscaping) {
  const OrderedJson record{{"iv", "00ff"}, {"encrypted_data", OrderedJson::binary({1, 2, 255})}, {"n", 1}};
  EXPECT_EQ(json_text(record), R"({"iv":"00ff","encrypted_data":[1,2,255],"n":1})");
  // Texts and keys go through the writer's own escaping, invalid UTF-8 included.
  const Json odd{{"k\"\n", "a\xff"}, {"b", Json::binary({0})}};
  EXPECT_EQ(json_text(odd), "{\"b\":[0],\"k\\\"\\n\":\"a\xEF\xBF\xBD\"}");
}

TEST(ByteLists, MalformedListsAreRefusedWithTheU8Texts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[0,256]", "invalid value: integer `256`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
      {R"(["a"])", R"(invalid type: string "a", expected u8)"},
      {"[null]", "invalid type: null, expected u8"},
      {"[[1]]", "invalid type: sequence, expected u8"},
      {R"("AAEC")", R"(invalid type: string "AAEC", expected a sequence)"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(read<ByteVector>(parse_json(text).value()).error(), error) << text;
  }
}

TEST(ByteLists, Base64FormNamesThePlaceOfEachByteArray) {
  const Json reply{{"payloads", Json::array({Json{{"payload", Json::binary({1, 2, 3})}, {"lane", "x"}},
                                             Json{{"payload", Json::binary({})}}})},
                   {"n", 2}};
  const auto [text, paths] = text_with_base64_bytes(reply);
  EXPECT_EQ(text, R"({"n":2,"payloads":[{"lane":"x","payload":"AQID"},{"payload":""}]})");
  EXPECT_EQ(paths, R"([["payloads",0,"payload"],["payloads",1,"payload"]])");

  const auto top = text_with_base64_bytes(Json::binary(cycling(16385)));
  EXPECT_EQ(top.paths, "[[]]");
  const auto decoded = base64_decode_bytes(parse_json(top.text)->get<std::string>());
  EXPECT_EQ(decoded.value(), cycling(16385));

  const auto plain = text_with_base64_bytes(Json{{"a", 1}});
  EXPECT_EQ(plain.paths, "[]");
  EXPECT_FALSE(contains_binary(Json{{"a", Json::array({1, 2})}}));
  EXPECT_TRUE(contains_binary(OrderedJson{{"a", OrderedJson::array({OrderedJson::binary({})})}}));
}

}  // namespace
}  // namespace tovanta::json
