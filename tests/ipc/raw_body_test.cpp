/*
 * Checks commands that receive their payload as a raw byte body and their other arguments as
 * request headers. The fixture's handlers echo what was parsed as a JSON array, so a reply shows
 * exactly what a handler would get, or the first argument error. Arguments are read in the order
 * of params(), body first, and reading stops at the first failure. The last two tests call the
 * header lookup and the percent decoder directly, without a dispatcher.
 */
#include <gtest/gtest.h>

#include <string>

#include "file_transfer/percent_decode.h"
#include "ipc/raw_headers.h"
#include "ipc_fixture.h"

namespace tovanta::ipc {
namespace {

using testing::IpcTest;

// SetUp() runs before a test's body, so these commands are registered before the first answer()
// creates the dispatcher.
class RawBodyTest : public IpcTest {
 protected:
  void SetUp() override {
    // The text given to raw_body() is the name used in the error message; here it is shorter than
    // the registered command name.
    commands.add_sync("screenshare_libdatachannel_runtime_send_binary_raw",
                      params(raw_body("send_binary_raw"), percent_header("x-hv-peer-id"), text_header("x-hv-lane"),
                             decimal_header("x-hv-generation")),
                      [](Bytes payload, std::string peer, std::string lane, std::uint64_t generation) -> Result<Json> {
                        return Json{peer, lane, generation, payload.size()};
                      });
    commands.add_sync("ft_decrypt_chunk_raw",
                      params(raw_body("ft_decrypt_chunk_raw"), text_header("x-hv-iv-hex"), text_header("x-hv-key-hex")),
                      [](Bytes, std::string iv, std::string key) -> Result<Json> {
                        return Json{iv, key};
                      });
    commands.add_async("ft_receive_stream_write_raw",
                       params(raw_body("ft_receive_stream_write_raw"), percent_header("x-hv-handle-id"),
                              decimal_header("x-hv-offset")),
                       [](Bytes chunk, std::string handle, std::uint64_t offset) -> async::Task<Result<Json>> {
                         co_return Json{handle, offset, chunk.size()};
                       });
  }

  // The default body has three bytes, which is the 3 at the end of the expected arrays.
  std::string send_binary(Headers headers, Body body = Bytes{9, 9, 9}) {
    return answer("screenshare_libdatachannel_runtime_send_binary_raw", std::move(body), std::move(headers));
  }
};

// No headers are sent either, yet the reply is about the body: the body check comes first.
TEST_F(RawBodyTest, JsonBodyIsRefusedWithTheCommandsOwnText) {
  EXPECT_EQ(send_binary({}, Json::object()), "rejected: send_binary_raw expects a raw binary body");
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Json{{"iv", "00"}}),
            "rejected: ft_decrypt_chunk_raw expects a raw binary body");
  EXPECT_EQ(answer("ft_receive_stream_write_raw", Json::array()),
            "rejected: ft_receive_stream_write_raw expects a raw binary body");
}

TEST_F(RawBodyTest, HeadersAreCheckedInTheirOrder) {
  // With both headers missing, the one listed first in params() is named, whichever order the
  // request uses.
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes{1}), "rejected: missing x-hv-iv-hex header");
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes{1}, {{"x-hv-key-hex", "ab"}}), "rejected: missing x-hv-iv-hex header");
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes{1}, {{"x-hv-iv-hex", "cd"}}), "rejected: missing x-hv-key-hex header");
  // Header names are matched without regard to letter case.
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes{1}, {{"X-HV-IV-HEX", "cd"}, {"x-hv-key-hex", "ab"}}),
            R"(["cd","ab"])");
  // A malformed percent escape in the first header is reported before the second header is looked at.
  EXPECT_EQ(send_binary({{"x-hv-peer-id", "p%zz"}}), "rejected: invalid percent escape in header value: p%zz");
  EXPECT_EQ(send_binary({{"x-hv-peer-id", "p"}, {"x-hv-generation", "1"}}), "rejected: missing x-hv-lane header");
  // percent_header decodes and text_header does not: "teacher%2F1" becomes "teacher/1", while
  // "thumb%20a" stays as sent.
  EXPECT_EQ(send_binary({{"x-hv-peer-id", "teacher%2F1"}, {"x-hv-lane", "thumb%20a"}, {"x-hv-generation", "3"}}),
            R"(["teacher/1","thumb%20a",3,3])");
  // %C3%A9 decodes to the two UTF-8 bytes of é, "+20" parses as 20, and the body of ten bytes
  // gives the final 10.
  EXPECT_EQ(answer("ft_receive_stream_write_raw", Bytes(10), {{"x-hv-handle-id", "h%C3%A9"}, {"x-hv-offset", "+20"}}),
            R"(["hé",20,10])");
  EXPECT_EQ(answer("ft_receive_stream_write_raw", Bytes(10), {{"x-hv-handle-id", "h"}, {"x-hv-offset", "-5"}}),
            "rejected: invalid x-hv-offset header");
}

// `expected` is the complete reply text, whether a result or a rejection.
struct DecimalCase {
  std::string value;
  const char* expected;
};

// One leading plus and leading zeros are accepted; signs otherwise, spaces, fractions and trailing
// letters are not. An empty value is "invalid" because the header is present, but "7\x7F" is
// "missing", because the lookup refuses its DEL byte before any parsing.
TEST_F(RawBodyTest, GenerationIsADecimalUnsigned64BitNumber) {
  // 2^64 - 1. The next number, ending in 616, must be refused and not wrap round to 0.
  const std::string kLargest = "18446744073709551615";
  const DecimalCase cases[] = {
      {"+7", R"(["p","l",7,3])"},
      {"0007", R"(["p","l",7,3])"},
      {kLargest, R"(["p","l",18446744073709551615,3])"},
      {"-1", "rejected: invalid x-hv-generation header"},
      {"", "rejected: invalid x-hv-generation header"},
      {"+", "rejected: invalid x-hv-generation header"},
      {"++7", "rejected: invalid x-hv-generation header"},
      {"1a", "rejected: invalid x-hv-generation header"},
      {"1.5", "rejected: invalid x-hv-generation header"},
      {" 7", "rejected: invalid x-hv-generation header"},
      {"18446744073709551616", "rejected: invalid x-hv-generation header"},
      {"99999999999999999999", "rejected: invalid x-hv-generation header"},
      {"7\x7F", "rejected: missing x-hv-generation header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_binary({{"x-hv-peer-id", "p"}, {"x-hv-lane", "l"}, {"x-hv-generation", c.value}}), c.expected)
        << c.value;
  }
}

// A value with any other byte is reported as if the header were absent, so callers have one error
// to handle. An empty value still counts as present.
TEST(RawHeaders, OnlyVisibleAsciiAndTabCountAsPresent) {
  const struct {
    // A std::string, not a char pointer, so that a case can contain a NUL byte, which would end a
    // C string.
    std::string value;
    bool present;
  } cases[] = {
      {"plain text ~", true},
      {"tab\there", true},
      {"", true},
      {"del\x7F", false},
      {"nl\n", false},
      {"cr\r", false},
      {"nul" + std::string(1, '\0'), false},
      {"\xC3\xA9", false},
      {"\x1F", false},
  };
  for (const auto& c : cases) {
    const auto value = header_text({{"x-hv-lane", c.value}}, "x-hv-lane");
    EXPECT_EQ(value.has_value(), c.present) << c.value;
    if (!c.present) {
      EXPECT_EQ(value.error(), "missing x-hv-lane header");
    }
  }
}

// "Truncated" means fewer than two characters follow the percent sign, "invalid" that two follow
// but are not both hex digits. A plus sign is not turned into a space. UTF-8 is checked on the
// decoded bytes, so %C3 is well formed as an escape and still refused.
TEST(PercentDecode, DecodesEscapesAndNamesTheWholeValueOnFailure) {
  const struct {
    const char* value;
    const char* expected;  // decoded text, or the error
  } cases[] = {
      {"a%2Fb", "a/b"},
      {"a%2fb", "a/b"},
      {"a+b", "a+b"},
      {"%C3%A9", "\xC3\xA9"},
      {"plain", "plain"},
      {"", ""},
      {"a%2", "truncated percent escape in header value: a%2"},
      {"a%", "truncated percent escape in header value: a%"},
      {"%zz", "invalid percent escape in header value: %zz"},
      {"%2g", "invalid percent escape in header value: %2g"},
      {"%FF", "header value is not UTF-8: %FF"},
      {"%C3", "header value is not UTF-8: %C3"},
  };
  for (const auto& c : cases) {
    const auto decoded = file_transfer::percent_decode_header_value(c.value);
    // Picks the text or the error, so one expected string covers both outcomes.
    EXPECT_EQ(decoded ? *decoded : decoded.error(), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace tovanta::ipc
