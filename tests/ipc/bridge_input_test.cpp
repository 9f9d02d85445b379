// The bounds of what a page hands the bridge, and the reader of its argument text.

#include "ipc/bridge_input.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tovanta::ipc
