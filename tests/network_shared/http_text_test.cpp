// The byte-level pieces of the HTTP posts: the multipart body, and the response's reason phrase,
// header values and body text.

#include <gtest/gtest.h>

#include <regex>

#include "network_shared/multipart_body.h"
#include "network_shared/response_text.h"

namespace tovanta::network {
namespace {

// Two files and two texts go in, so the order inside each group is checked as well as files before
// texts. A fixed boundary makes the whole output predictable.
TEST(MultipartBody, FilesFirstThenTextsThenTheClosingLine) {
  const std::vector<HttpMultipartTextPart> texts = {{"room", "A1"}, {"이름", ""}};
  const std::vector<HttpMultipartFilePart> files = {{"file", "notes.txt", "text/plain", "aGk="},
                                                    {"blob", "blob", "", "AAEC"}};
  auto body = build_multipart_body("BOUNDARY", files, texts);
  ASSERT_TRUE(body) << body.error();
  static constexpr char kExpected[] =
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"notes.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "hi\r\n"
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"blob\"; filename=\"blob\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "\x00\x01\x02\r\n"
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"room\"\r\n"
      "\r\n"
      "A1\r\n"
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"이름\"\r\n"
      "\r\n"
      "\r\n"
      "--BOUNDARY--\r\n";
  // The size is taken from the array because the blob holds a zero byte, at which a plain C string
  // would end; the 1 subtracted is the literal's own terminator.
  EXPECT_EQ(body->bytes, std::string(kExpected, sizeof(kExpected) - 1));
  EXPECT_EQ(body->file_part_lens, (std::vector<NamedLength>{{"file", 2}, {"blob", 3}}));
  // The total covers decoded file bytes only, 2 + 3, and leaves out texts and framing.
  EXPECT_EQ(body->decoded_file_len, 5u);

  auto empty = build_multipart_body("B", {}, {});
  ASSERT_TRUE(empty);
  // Without parts the body is still well formed: just the closing line.
  EXPECT_EQ(empty->bytes, "--B--\r\n");
}

TEST(MultipartBody, TokensAcceptDelAndNonAsciiButNoControlQuoteOrBackslash) {
  EXPECT_TRUE(build_multipart_body("B", {}, {{"a\x7f\xc3\xa9", "v"}}));
  // 0x1f is the last control character before the space, so it tests the upper edge of the refused
  // range. The views are turned into strings for each call, and each bad name has to give the same
  // error.
  for (std::string_view bad :
       {std::string_view("a\tb"), std::string_view("a\"b"), std::string_view("a\\b"), std::string_view("\x1f")}) {
    EXPECT_EQ(build_multipart_body("B", {}, {{std::string(bad), "v"}}), fail("http_post_multipart: bad text name"));
  }
}

TEST(MultipartBody, ExactlyTheLimitIsAccepted) {
  // 1747626 groups of three zero bytes and one group of two: 5242880 bytes.
  const std::string at_limit = std::string(1'747'626 * 4, 'A') + "AAA=";
  // The padded last group adds two bytes to 1747626 * 3, which lands exactly on the limit.
  auto body = build_multipart_body("B", {{"f", "f", "", at_limit}}, {});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->decoded_file_len, kMaxMultipartFileBytes);
  // 1747627 groups without padding decode to 5242881 bytes, one too many. The error names the
  // part, here "f".
  const std::string one_more(1'747'627 * 4, 'A');
  EXPECT_EQ(build_multipart_body("B", {{"f", "f", "", one_more}}, {}),
            fail("http_post_multipart: file f exceeds 5242880 bytes"));
}

TEST(MultipartBody, BoundaryIsFreshAndWellFormed) {
  const std::string first = make_multipart_boundary();
  EXPECT_TRUE(std::regex_match(first, std::regex("----HalvornForm[0-9a-f]{32}"))) << first;
  // The fixed prefix has 15 characters and the hex digits are 32, together 47.
  EXPECT_EQ(first.size(), 47u);
  EXPECT_NE(first, make_multipart_boundary());
}

TEST(ResponseText, ReasonPhrasesAndHeaderValues) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(204), "No Content");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // A code without a registered phrase gives an empty string, not an error or a placeholder.
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(visible_header_value("text/html;\tcharset=x"), "text/html;\tcharset=x");
  // One byte outside printable ASCII and tab empties the whole value; the readable part "caf" is
  // not kept.
  EXPECT_EQ(visible_header_value("caf\xc3\xa9"), "");
  EXPECT_EQ(visible_header_value("a\x7f"), "");
}

TEST(ResponseText, CharsetComesFromAWellFormedContentType) {
  EXPECT_EQ(content_type_charset("text/html; charset=euc-kr"), "euc-kr");
  // The quotes are removed but the spelling of the label is kept. The parameter's name is matched
  // without regard to case, as the next check shows.
  EXPECT_EQ(content_type_charset("text/html;charset=\"EUC-KR\""), "EUC-KR");
  EXPECT_EQ(content_type_charset("text/plain; format=flowed; CHARSET=Shift_JIS"), "Shift_JIS");
  // An unknown label counts as no charset at all, so the caller never gets a name it could not
  // decode with.
  EXPECT_EQ(content_type_charset("text/html; charset=klingon"), std::nullopt);
  EXPECT_EQ(content_type_charset("text/html"), std::nullopt);
  EXPECT_EQ(content_type_charset("html; charset=euc-kr"), std::nullopt);  // no subtype
  EXPECT_EQ(content_type_charset("text/html; charset"), std::nullopt);    // parameter without a value
  EXPECT_EQ(content_type_charset("text/html; charset=\xea\xb0\x80"), std::nullopt);
}

TEST(ResponseText, BodyDecoding) {
  const std::string euc_kr_hangul = "\xc7\xd1\xb1\xdb";  // 한글
  // The length of 4 is needed because every second byte is zero.
  const std::string utf16le_hi = std::string("h\0i\0", 4);
  // Each row holds the Content-Type, the raw bytes and the expected UTF-8 text. Some literals are
  // split in two because a hex escape would otherwise swallow the letter after it: "\xc7B" would
  // be read as one number.
  const struct {
    std::optional<std::string_view> content_type;
    std::string body;
    std::string text;
  } cases[] = {
      {"text/html; charset=euc-kr", euc_kr_hangul, "한글"},
      {"text/html; charset=ks_c_5601-1987", euc_kr_hangul, "한글"},
      {std::nullopt, euc_kr_hangul, "\ufffd\u0471\ufffd"},  // UTF-8 by default
      {"text/plain; charset=utf-8", "ok\xff!", "ok\ufffd!"},
      // A byte-order mark beats the header and is removed.
      {"text/html; charset=euc-kr", "\xff\xfe" + utf16le_hi, "hi"},
      {"text/plain; charset=utf-16be",
       "\xef\xbb\xbf"
       "caf\xc3\xa9",
       "café"},
      {std::nullopt, std::string("\xfe\xff\0h\0i", 6), "hi"},
      {std::nullopt, "\xff\xfe" + utf16le_hi + "x", "hi\ufffd"},                   // odd trailing byte
      {"text/plain; charset=utf-16le", std::string("\x00\xd8h\0", 4), "\ufffdh"},  // lone surrogate
      {"text/plain; charset=iso-8859-1", "\x80\x81\xe9", "€\u0081é"},              // the web's windows-1252
      {"text/plain; charset=shift_jis", "\x93\xfa\x96\x7b", "日本"},
      {"text/html; charset=euc-kr",
       "A\xc7"
       "B",
       "A\ufffdB"},  // a lead byte followed by ASCII keeps the ASCII
      {"text/html; charset=euc-kr", "", ""},
  };
  for (const auto& c : cases) {
    // The expected text labels a failure, since the rows have no names.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_body_text(c.content_type, c.body), c.text);
  }
}

}  // namespace
}  // namespace tovanta::network
