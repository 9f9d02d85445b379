/*
 * Builds raw bit streams by hand, so that a test can choose block types, lengths and distances an
 * ordinary compressor might not emit. The streams go through Deflate64Inflater in small pieces,
 * and the result is compared with bytes worked out in the test or with an exact error text.
 */
#include "archive/deflate64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanta::archive {
namespace {

// Writes a Deflate bit stream: fields least significant bit first, prefix codes most significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  void code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) push((value >> i) & 1u);
  }
  void align() {
    while (used_ != 0) push(0);
  }
  void byte(std::uint8_t value) { bits(value, 8); }
  // A symbol of the fixed literal/length code.
  void fixed_symbol(unsigned symbol) {
    // The four ranges differ in code width and starting value. Symbol 285 becomes 0xC5 in 8 bits,
    // and the end-of-block symbol 256 becomes seven zero bits.
    if (symbol < 144)
      code(0x30 + symbol, 8);
    else if (symbol < 256)
      code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
      code(symbol - 256, 7);
    else
      code(0xC0 + symbol - 280, 8);
  }
  std::vector<std::uint8_t> finish() {
    align();
    return out_;
  }

 private:
  void push(unsigned bit) {
    // A new byte starts only when the last one is full, so back() always has a byte to fill, from
    // its low bit upwards.
    if (used_ == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(bit << used_);
    used_ = (used_ + 1) % 8;
  }
  std::vector<std::uint8_t> out_;
  unsigned used_ = 0;
};

Result<std::string> inflate_all(const std::vector<std::uint8_t>& stream, std::size_t chunk = 7) {
  std::size_t offset = 0;
  // Hands out at most `chunk` bytes a call, so fields and codes straddle the pieces. Once the
  // stream is used up it returns an empty span.
  Deflate64Inflater inflater([&]() -> Result<std::span<const std::uint8_t>> {
    const auto n = std::min(chunk, stream.size() - offset);
    std::span<const std::uint8_t> part(stream.data() + offset, n);
    offset += n;
    return part;
  });
  std::string out;
  std::vector<std::uint8_t> buffer(1000);
  while (true) {
    auto n = inflater.read(buffer);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The i / 97 term shifts the sequence every 97 bytes; without it the text would repeat every 26
  // bytes and some wrong distances would still copy the right letters.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 31 + i / 97) % 26);
  return out;
}

// A stored block of history, then a fixed block whose one match uses what only Deflate64 has: length code 285
// with 16 extra bits and distance code 30 with 14 extra bits.
std::vector<std::uint8_t> far_match_stream(const std::string& history, unsigned length, unsigned distance) {
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);
  w.align();
  // The stored length has 16 bits, so history can be at most 65,535 bytes, and its complement must
  // follow.
  w.bits(static_cast<std::uint32_t>(history.size()), 16);
  w.bits(static_cast<std::uint32_t>(~history.size()) & 0xFFFF, 16);
  for (const char c : history) w.byte(static_cast<std::uint8_t>(c));
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_symbol(285);
  w.bits(length - 3, 16);
  const unsigned code = distance >= 49153 ? 31 : 30;
  w.code(code, 5);
  // Each code spans 16,384 distances: 40,000 is code 30 with extra 7,231, and 55,000 is code 31
  // with extra 5,847. A distance below 32,769 would wrap around.
  w.bits(distance - (code == 31 ? 49153 : 32769), 14);
  w.fixed_symbol(256);
  return w.finish();
}

TEST(Deflate64Inflater, LongLengthsAndFarDistances) {
  const auto history = pattern(60'000);
  for (const unsigned distance : {40'000u, 55'000u, 60'000u}) {
    SCOPED_TRACE(distance);
    auto out = inflate_all(far_match_stream(history, 65'538, distance));
    ASSERT_TRUE(out) << out.error();
    std::string expected = history;
    // The match is longer than any of the distances, so it must run on into bytes it has just
    // produced; appending one at a time does the same.
    for (unsigned i = 0; i < 65'538; ++i) expected.push_back(expected[expected.size() - distance]);
    EXPECT_TRUE(*out == expected);
  }
}

TEST(Deflate64Inflater, DamagedStreamsFailWithADetail) {
  const auto history = pattern(100);
  const auto good = far_match_stream(pattern(40'000), 500, 40'000);
  auto truncated = good;
  // The fixed block takes 53 bits, padded to 7 bytes. Four bytes remain, ending right after the
  // distance code, so its extra bits are missing.
  truncated.resize(truncated.size() - 3);
  BitWriter reserved;
  reserved.bits(1, 1);
  reserved.bits(3, 2);
  BitWriter bad_lengths;
  bad_lengths.bits(1, 1);
  bad_lengths.bits(0, 2);
  bad_lengths.align();
  // The second field should be the complement of the first, 0xFFFA for 5.
  bad_lengths.bits(5, 16);
  bad_lengths.bits(5, 16);

  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {far_match_stream(history, 10, 40'000), "invalid distance too far back"},
      {truncated, "unexpected end of stream"},
      {reserved.finish(), "invalid block type"},
      {bad_lengths.finish(), "invalid stored block lengths"},
      {{}, "unexpected end of stream"},
  };
  for (const auto& [stream, text] : cases) {
    SCOPED_TRACE(text);
    auto out = inflate_all(stream);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), text);
  }
}

}  // namespace
}  // namespace tovanta::archive
