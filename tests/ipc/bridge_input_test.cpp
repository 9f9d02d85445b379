// The bounds of what a page hands the bridge, and the reader of its argument text.

#include "ipc/bridge_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "ipc/reply.h"

namespace tovanta::ipc {
namespace {

TEST(BridgeInput, ArgumentTextIsBoundedAt64MiB) {
  EXPECT_TRUE(check_argument_text_size(kMaxArgumentTextBytes));
  EXPECT_EQ(check_argument_text_size(kMaxArgumentTextBytes + 1).error(),
            "invalid IPC arguments: argument text larger than 64 MiB");
  // A 65 MiB call is refused before it is read.
  const std::string prefix = R"({"message":")";
  const std::string text = prefix + std::string((65u << 20) - prefix.size() - 2, 'a') + "\"}";
  EXPECT_EQ(read_ipc_arguments(text).error(), "invalid IPC arguments: argument text larger than 64 MiB");
}

TEST(BridgeInput, ArgumentTextIsReadStrictlyAndBoundedInDepth) {
  const std::string deep = R"({"value":)" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_EQ(read_ipc_arguments(deep).error(), "invalid IPC arguments: nesting deeper than 256 levels");
  EXPECT_EQ(read_ipc_arguments(R"({"a":1,"a":2})").error(), "invalid IPC arguments: duplicate key `a`");
  // A text cut inside an emoji by the page keeps the rest of the call.
  auto cut = read_ipc_arguments(R"({"message":"hi \ud83d"})");
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ((*cut)["message"], "hi \xEF\xBF\xBD");
}

TEST(BridgeInput, RawBodyIsBoundedAt256MiB) {
  // 4 Base64 characters carry 3 bytes.
  const std::size_t largest_accepted = (kMaxRawBodyBytes + 2) / 3 * 4;
  EXPECT_TRUE(check_raw_body_base64_size(largest_accepted));
  EXPECT_EQ(check_raw_body_base64_size(largest_accepted + 8).error(), "invalid IPC body: body larger than 256 MiB");
  EXPECT_TRUE(check_raw_body_size(kMaxRawBodyBytes));
  EXPECT_EQ(check_raw_body_size(kMaxRawBodyBytes + 1).error(), "invalid IPC body: body larger than 256 MiB");
}

// A page's Uint8Array arguments arrive as Base64 beside the text and are read as the number list would be.
TEST(BridgeInput, ByteFieldsBecomeByteArraysOfTheArguments) {
  for (const std::size_t size : {0u, 1u, 256u, 16384u, 16385u}) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(255 - i % 256);
    const std::string base64 = base64_encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    const std::vector<ByteField> fields{{"data", base64}};
    auto args = read_ipc_arguments(R"({"keyHex":"ab"})", fields);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(json::read<Bytes>((*args)["data"]).value(), bytes);
    EXPECT_EQ((*args)["keyHex"], "ab");
  }
}

TEST(BridgeInput, MalformedByteFieldsAreRefused) {
  const auto read = [](std::string_view text, std::vector<ByteField> fields) {
    return read_ipc_arguments(text, fields).error();
  };
  EXPECT_EQ(read("{}", {{"data", "AA!A"}}),
            "invalid IPC arguments: byte field `data`: invalid character '!' at offset 2");
  EXPECT_EQ(read("{}", {{"data", "AAAAA"}}), "invalid IPC arguments: byte field `data`: invalid length 5");
  EXPECT_EQ(read(R"({"data":[1]})", {{"data", "AA=="}}), "invalid IPC arguments: duplicate key `data`");
  EXPECT_EQ(read("{}", {{"data", "AA=="}, {"data", "AQ=="}}), "invalid IPC arguments: duplicate key `data`");
  EXPECT_EQ(read("[1]", {{"data", "AA=="}}),
            "invalid IPC arguments: byte field `data` beside arguments that are not an object");
  // The text's own faults come first, and the size counts the fields.
  EXPECT_EQ(read(R"({"a":1,"a":2})", {{"data", "AA=="}}), "invalid IPC arguments: duplicate key `a`");
  EXPECT_EQ(read("{}", {{"data", std::string(kMaxArgumentTextBytes, 'A')}}),
            "invalid IPC arguments: argument text larger than 64 MiB");
}

// A reply holding byte arrays reaches the page as Base64 with their places; its JSON text stays a number list.
TEST(BridgeInput, RepliesWithByteArraysCrossAsBase64) {
  const Reply chunk(OrderedJson{{"iv", "0f"}, {"encrypted_data", OrderedJson::binary({0, 1, 254, 255})}});
  EXPECT_EQ(chunk.json_text(), R"({"iv":"0f","encrypted_data":[0,1,254,255]})");
  const auto page = chunk.page_text();
  EXPECT_EQ(page.kind, "json+bytes");
  EXPECT_EQ(page.data, R"({"value":{"iv":"0f","encrypted_data":"AAH+/w=="},"bytes":[["encrypted_data"]]})");

  const auto read = Reply(Json::binary({})).page_text();
  EXPECT_EQ(read.data, R"({"value":"","bytes":[[]]})");
  const auto plain = Reply(Json{{"a", Json::array({1, 2})}}).page_text();
  EXPECT_EQ(plain.kind, "json");
  EXPECT_EQ(plain.data, R"({"a":[1,2]})");
}

}  // namespace
}  // namespace tovanta::ipc
