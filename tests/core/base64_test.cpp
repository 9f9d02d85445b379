/*
 * Pins the Base64 codec to fixed texts in both directions, with the exact message and offset for
 * refused input.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace tovanta {
namespace {

TEST(Base64, DecodesStandardAlphabetWithOrWithoutPadding) {
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("QUJD"), "ABC");
  EXPECT_EQ(base64_decode("QUI="), "AB");
  EXPECT_EQ(base64_decode("QQ=="), "A");
  EXPECT_EQ(base64_decode("QQ"), "A");
  // Bytes fb ff split into the six-bit groups 62, 63 and 60, hence '+', '/' and '8'.
  EXPECT_EQ(base64_decode("+/8="), std::string("\xfb\xff", 2));
  EXPECT_EQ(base64_decode("QUJD-_"), fail("invalid character '-' at offset 4"));
  EXPECT_EQ(base64_decode("Q"), fail("invalid length 1"));
  EXPECT_EQ(base64_decode("QQ=A"), fail("invalid character '=' at offset 2"));
  EXPECT_EQ(base64_decode("QQ="), fail("invalid padding at offset 2"));
  EXPECT_EQ(base64_decode("QUJD\n"), fail("invalid character 0x0a at offset 4"));
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("A"), "QQ==");
  EXPECT_EQ(base64_encode("AB"), "QUI=");
  EXPECT_EQ(base64_encode("ABC"), "QUJD");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 256 bytes are 85 groups of three and one left over, so padding is covered too.
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

}  // namespace
}  // namespace tovanta
