/*
 * Pins down the exact output of the text helpers: the debug form of values, UTF-8 checking and
 * repair, lowercasing and system error texts. Each helper is called directly with literal input,
 * and no state is shared.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovanta::text {
namespace {

TEST(DebugForm, OptionalsTextsAndLists) {
  EXPECT_EQ(debug_form(std::optional<int>{}), "None");
  EXPECT_EQ(debug_form(std::optional<int>{1}), "Some(1)");
  EXPECT_EQ(debug_form(std::optional<std::string>{"x"}), "Some(\"x\")");
  // The raw literal shows the escapes as written out: quote, backslash and newline each become a
  // backslash pair.
  EXPECT_EQ(debug_form(std::optional<std::string>{"a\"b\\c\n"}), R"(Some("a\"b\\c\n"))");
  EXPECT_EQ(debug_form(std::optional<bool>{false}), "Some(false)");
  EXPECT_EQ(debug_form(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(debug_form(std::vector<int>{}), "[]");
  EXPECT_EQ(debug_form(std::optional<std::vector<int>>{{1, 2}}), "Some([1, 2])");
  // A control character without a short escape is written as its code point in hexadecimal.
  EXPECT_EQ(debug_form(std::string("\x01")), R"("\u{1}")");
}

TEST(Utf8, ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("수업 시작"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  // A truncated sequence is one replacement, then decoding resumes at the next byte.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "A"),
            "\uFFFD"
            "A");
  EXPECT_EQ(utf8_lossy("수업"), "수업");
}

TEST(Lowercase, FullUnicode) {
  EXPECT_EQ(to_lower("HELLO World"), "hello world");
  EXPECT_EQ(to_lower("ÄÖÜ ÉCOLE"), "äöü école");
  EXPECT_EQ(to_lower("ΑΒΓ"), "αβγ");
  // The last sigma becomes ς and the one inside the word σ, so lowercasing must look at
  // neighbouring characters.
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  // One character becomes two code points, i and a combining dot above, so the result can have
  // more characters than the input.
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(to_lower("수업 ABC"), "수업 abc");
}

TEST(OsError, MessageAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace tovanta::text
