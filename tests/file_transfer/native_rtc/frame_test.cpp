// The frame format as bytes: the worked examples, the edges of texts and chunk sizes, and the refused long text.

#include "file_transfer/native_rtc/frame.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_transfer/crypto.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// Builds the expected header on its own, without the encoder under test: 4 lead bytes, three
// 32-bit numbers with the lowest byte first, then 8 zero bytes, 24 in all. An index of 7 becomes
// 07 00 00 00.
Bytes header(std::uint8_t kind, std::uint32_t index, std::uint32_t total, std::uint32_t length) {
  Bytes out{1, kind, 0, 0};
  for (auto value : {index, total, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  out.insert(out.end(), 8, 0);
  return out;
}

// Gives metadata that encodes without error apart from the name passed in, so a test that changes
// one field knows which field caused the outcome.
NativeSenderTransferInfo info(std::string file_name) {
  NativeSenderTransferInfo info;
  info.file_id = "f1";
  info.file_name = std::move(file_name);
  info.file_size = 10;
  info.total_chunks = 1;
  info.chunk_size = 65536;
  info.checksum = "1a2b3c4d";
  return info;
}

TEST(FileTransferFrame, CompleteFrameOfThreeChunksIsTheWorkedExample) {
  // A complete frame is a bare header: index and total both hold the chunk count, here 3, and the
  // payload length is 0.
  const Bytes expected{0x01, 0x03, 0, 0, 0x03, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(encode_complete_frame(3), expected);
  EXPECT_EQ(encode_frame(FrameKind::complete, 3, 3, {}), expected);
}

TEST(FileTransferFrame, MetadataFrameIsTheWorkedExample) {
  // The payload length 0x25 is 37: 2+2 for the id, 2+5 for the name, 8 for the size, 4 for the
  // chunk count, 4 for the chunk size and 2+8 for the checksum.
  Bytes expected{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each text has a two-byte length before it, lowest byte first. The chunk size 65536 is
  // 0x00010000 and so appears as 00 00 01 00.
  const Bytes payload{0x02, 0x00, 0x66, 0x31, 0x05, 0x00, 0x61, 0x2E, 0x74, 0x78, 0x74, 0x0A, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                      0x00, 0x08, 0x00, '1',  'a',  '2',  'b',  '3',  'c',  '4',  'd'};
  expected.insert(expected.end(), payload.begin(), payload.end());
  auto frame = encode_metadata_frame(info("a.txt"));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame, expected);
}

TEST(FileTransferFrame, EmptyFileNameIsTwoZeroBytes) {
  auto frame = encode_metadata_frame(info(""));
  ASSERT_TRUE(frame);
  // After the 24 header bytes, 22 covers the id with its length (4), the size (8), the two chunk
  // numbers (8) and the checksum's length (2). The empty name adds only its own 2 length bytes,
  // and the checksum text adds 8.
  ASSERT_EQ(frame->size(), 24u + 22 + 2 + 8);
  // The name's length starts at 24 + 4 = 28, behind the id "f1". The file size, 10, must follow
  // directly, which shows that no name byte was written.
  EXPECT_EQ(Bytes(frame->begin() + 28, frame->begin() + 32), (Bytes{0x00, 0x00, 0x0A, 0x00}));
}

TEST(FileTransferFrame, TextsOverSixtyFiveThousandBytesAreRefused) {
  // 65535 is the largest length two bytes can hold, so this name passes and one byte more must be
  // refused rather than have its length cut.
  EXPECT_TRUE(encode_metadata_frame(info(std::string(65'535, 'n'))));
  auto frame = encode_metadata_frame(info(std::string(65'536, 'n')));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "File-transfer metadata fileName too long: 65536 bytes (at most 65535)");
  auto checksum = info("a");
  checksum.checksum.assign(70'000, 'c');
  EXPECT_FALSE(encode_metadata_frame(checksum));
}

TEST(FileTransferFrame, ChunkFramesCarryTheIvAndPaddedCiphertext) {
  struct Case {
    std::size_t plaintext;
    std::size_t ciphertext;
  };
  // The padding adds 1 to 16 bytes, so a plaintext that already fills its blocks grows by a whole
  // block: 15 becomes 16, but 16 becomes 32 and even 0 becomes 16.
  for (const Case c : {Case{0, 16}, Case{15, 16}, Case{16, 32}, Case{65'536, 65'552}}) {
    const Bytes plaintext(c.plaintext, 0x5a);
    auto encrypted = encrypt_chunk_with_random_iv(plaintext, kKey);
    ASSERT_TRUE(encrypted) << encrypted.error();
    ASSERT_EQ(encrypted->ciphertext.size(), c.ciphertext);
    const auto frame = encode_chunk_frame(7, 9, encrypted->iv, encrypted->ciphertext);
    // The payload is a 4-byte IV length, the 16-byte IV and the ciphertext, so the largest case
    // has 65552 + 20 = 65572 bytes.
    const auto payload_length = static_cast<std::uint32_t>(4 + 16 + c.ciphertext);
    ASSERT_EQ(frame.size(), 24 + payload_length) << c.plaintext;
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 24), header(2, 7, 9, payload_length));
    EXPECT_EQ(Bytes(frame.begin() + 24, frame.begin() + 28), (Bytes{16, 0, 0, 0}));
    EXPECT_EQ(Bytes(frame.begin() + 28, frame.begin() + 44), Bytes(encrypted->iv.begin(), encrypted->iv.end()));
    EXPECT_EQ(Bytes(frame.begin() + 44, frame.end()), encrypted->ciphertext);
    // The key and IV go to decrypt_chunk as hex text, while encryption returns the IV as raw
    // bytes, hence the conversion.
    auto decrypted = decrypt_chunk(encrypted->ciphertext, kKey, [&] {
      std::string hex;
      for (auto b : encrypted->iv) hex += fmt::format("{:02x}", b);
      return hex;
    }());
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(*decrypted, plaintext);
  }
}

}  // namespace
}  // namespace tovanta::file_transfer::native_rtc
