// The chunk cipher, its hex codec and session keys.

#include "file_transfer/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/capture_sink.h"
#include "file_transfer/hex.h"

namespace tovanta::file_transfer {
namespace {

// Exercises AES-256-CBC chunk encryption, the hex codec that carries keys and IVs as text, and the
// generator of session keys. Encryption draws its own IV and returns it beside the ciphertext;
// decryption needs that IV back as hex, so the tests encode it between the two calls. The ft_
// variant already returns the IV as text, and its record is turned into JSON by
// encrypted_chunk_json. Errors are compared as exact texts, which also fixes the order of the
// checks. The log test depends on the order of its calls, because it addresses the captured lines
// by index.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kIv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Hex, RoundTripsAndRefusesWithoutQuotingTheInput) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff, 0x1a};
  EXPECT_EQ(hex_encode(bytes), "007f80ff1a");
  // Decoding accepts both letter cases, while encoding writes lowercase, so a round trip may
  // change the text but not the bytes.
  EXPECT_EQ(hex_decode("007F80Ff1a").value(), bytes);
  EXPECT_TRUE(hex_decode("").value().empty());
  EXPECT_EQ(hex_decode("abc").error(), "odd length");
  EXPECT_EQ(hex_decode("zz").error(), "invalid character");
  EXPECT_EQ(hex_decode("0g").error(), "invalid character");
}

TEST(ChunkCipher, CiphertextLengthAlwaysAddsPadding) {
  // The padding adds 1 to 16 bytes, so a plaintext that already fills its blocks gains a whole
  // one: 16 becomes 32, and 1,000 (62 blocks and 8 bytes) becomes 1,008.
  for (const auto& [plain, cipher] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}}) {
    auto encrypted = encrypt_chunk_with_random_iv(std::vector<std::uint8_t>(plain, 0x41), kKey);
    ASSERT_TRUE(encrypted) << encrypted.error();
    EXPECT_EQ(encrypted->ciphertext.size(), cipher) << plain;
    auto decrypted = decrypt_chunk(encrypted->ciphertext, kKey, hex_encode(encrypted->iv));
    ASSERT_TRUE(decrypted) << decrypted.error();
    EXPECT_EQ(*decrypted, std::vector<std::uint8_t>(plain, 0x41));
  }
}

TEST(ChunkCipher, EveryEncryptionDrawsAFreshIv) {
  const auto plaintext = bytes_of("same chunk, same key");
  auto first = encrypt_chunk_with_random_iv(plaintext, kKey);
  auto second = encrypt_chunk_with_random_iv(plaintext, kKey);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->iv, second->iv);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  auto web_first = ft_encrypt_chunk(plaintext, kKey);
  auto web_second = ft_encrypt_chunk(plaintext, kKey);
  ASSERT_TRUE(web_first && web_second);
  EXPECT_NE(web_first->iv, web_second->iv);
  EXPECT_EQ(web_first->iv.size(), 32u);
  EXPECT_EQ(web_first->iv.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ChunkCipher, KeyAndIvTextsAreCheckedInOrder) {
  const std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  // Encrypting with the uppercase spelling and decrypting with the lowercase one shows that the
  // key is its decoded bytes, not its text.
  auto encrypted = encrypt_chunk_with_random_iv(bytes_of("x"), upper);
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(decrypt_chunk(encrypted->ciphertext, kKey, hex_encode(encrypted->iv)).value(), bytes_of("x"));

  struct Case {
    std::string key;
    std::string error;
  };
  // Decoding comes before the length check: 63 digits fail as odd, while 62 decode to 31 bytes and
  // fail on length. An empty key decodes successfully to 0 bytes, so it too gets the length error.
  const Case key_cases[] = {
      {kKey.substr(0, 63), "키 디코딩 실패: odd length"},
      {kKey.substr(0, 62), "키 길이가 잘못됨: 31 (32바이트 필요)"},
      {kKey + "00", "키 길이가 잘못됨: 33 (32바이트 필요)"},
      {"", "키 길이가 잘못됨: 0 (32바이트 필요)"},
      {"g" + kKey.substr(1), "키 디코딩 실패: invalid character"},
  };
  // One full block has a valid ciphertext length, so the errors below come from the key or the IV.
  const std::vector<std::uint8_t> block(16, 0);
  for (const auto& c : key_cases) {
    EXPECT_EQ(encrypt_chunk_with_random_iv(bytes_of("x"), c.key).error(), c.error);
    EXPECT_EQ(ft_encrypt_chunk(bytes_of("x"), c.key).error(), c.error);
    EXPECT_EQ(decrypt_chunk(block, c.key, "zz").error(), c.error);  // the key is checked before the IV
  }
  EXPECT_EQ(decrypt_chunk(block, kKey, kIv.substr(0, 30)).error(), "IV 길이가 잘못됨: 15 (16바이트 필요)");
  EXPECT_EQ(decrypt_chunk(block, kKey, kIv.substr(0, 31)).error(), "IV 디코딩 실패: odd length");
  EXPECT_EQ(decrypt_chunk(block, kKey, "x" + kIv.substr(1)).error(), "IV 디코딩 실패: invalid character");
}

TEST(ChunkCipher, MalformedCiphertextFailsAsADecryptionFailure) {
  auto encrypted = encrypt_chunk_with_random_iv(bytes_of("hello"), kKey);
  ASSERT_TRUE(encrypted);
  const std::string iv = hex_encode(encrypted->iv);
  // Builds an IV that makes the decrypted block end in the wanted byte. The true last byte is 11,
  // and 11 ^ (wanted ^ 11) gives wanted; for 1 the mask is 10. The other fifteen bytes stay as
  // they were.
  auto with_last = [&](std::uint8_t last_plain_byte) {
    // Flipping the previous block's (here: the IV's) last byte flips the same byte of the decrypted block.
    auto forged_iv = encrypted->iv;
    forged_iv[15] ^= static_cast<std::uint8_t>(last_plain_byte ^ 11);  // "hello" pads with eleven 11s
    return decrypt_chunk(encrypted->ciphertext, kKey, hex_encode(forged_iv));
  };
  const auto is_decrypt_failure = [](const auto& result) {
    return !result && result.error().starts_with("복호화 실패: ");
  };
  EXPECT_TRUE(is_decrypt_failure(decrypt_chunk({}, kKey, iv)));
  EXPECT_TRUE(is_decrypt_failure(decrypt_chunk(std::vector<std::uint8_t>(17, 1), kKey, iv)));
  // Padding lengths run from 1 to 16, so 0, 17 and 255 fall outside on either side.
  EXPECT_TRUE(is_decrypt_failure(with_last(0)));
  EXPECT_TRUE(is_decrypt_failure(with_last(17)));
  EXPECT_TRUE(is_decrypt_failure(with_last(255)));
  // A last byte of 1 is valid padding on its own: the chunk decrypts to 15 bytes, without any error.
  auto one = with_last(1);
  ASSERT_TRUE(one);
  // One byte is stripped from 16, leaving "hello" and ten of the former padding bytes. CBC padding
  // alone does not detect a changed IV.
  EXPECT_EQ(one->size(), 15u);
}

// The ciphertext is held as one binary value: its text must be exactly what the JSON writer makes of the record
// with a plain array, for every byte value and for an empty ciphertext.
TEST(ChunkCipher, EncryptedChunkTextIsTheJsonOfTheRecord) {
  std::vector<std::uint8_t> every_byte(256);
  for (unsigned i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<std::uint8_t>(255 - i);
  for (const auto& bytes : {every_byte, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{7}}) {
    const EncryptedChunk chunk{"00112233445566778899aabbccddeeff", bytes};
    OrderedJson expected;
    // OrderedJson keeps insertion order, so iv has to be assigned first for the dumped texts to
    // match.
    expected["iv"] = chunk.iv;
    expected["encrypted_data"] = chunk.encrypted_data;
    EXPECT_EQ(json_text(encrypted_chunk_json(chunk)), expected.dump());
  }
}

TEST(ChunkCipher, WebEncryptionRepliesIvTextAndBytesAndLogsNoKeyCharacter) {
  fakes::ScopedCapture capture(log::Level::trace);
  auto chunk = ft_encrypt_chunk(bytes_of("0123456789abcdef!"), kKey);
  ASSERT_TRUE(chunk);
  const auto json = OrderedJson::parse(json_text(encrypted_chunk_json(*chunk)));
  EXPECT_EQ(json.begin().key(), "iv");
  EXPECT_EQ(json["iv"], chunk->iv);
  EXPECT_EQ(json["encrypted_data"].get<std::vector<std::uint8_t>>(), chunk->encrypted_data);
  EXPECT_EQ(json["encrypted_data"].size(), 32u);
  EXPECT_EQ(decrypt_chunk(chunk->encrypted_data, kKey, chunk->iv).value(), bytes_of("0123456789abcdef!"));
  (void)ft_encrypt_chunk(bytes_of("x"), kKey.substr(0, 63));
  (void)ft_encrypt_chunk(bytes_of("x"), kKey.substr(0, 62));
  (void)ft_encrypt_chunk(bytes_of("x"), "q" + kKey.substr(1));
  auto key = generate_session_key();
  ASSERT_TRUE(key);

  std::vector<std::string> lines;
  for (const auto& record : capture.sink().records()) {
    EXPECT_EQ(record.target, "Tovanta::file_transfer::crypto");
    lines.push_back(record.message);
  }
  // The first encryption logs two lines, the decryption one, the three refused keys two each and
  // the key generation one: 2 + 1 + 6 + 1 = 10. An added log line shifts the indexes below.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "[FileTransfer/Crypto] Encrypting 17 bytes (key=redacted)");
  EXPECT_EQ(lines[1],
            "[FileTransfer/Crypto] Encryption SUCCESS: 17 bytes → 32 bytes (iv=" + chunk->iv.substr(0, 8) + "...)");
  // One line per chunk stays out of the default log.
  EXPECT_EQ(capture.sink().records()[1].level, log::Level::debug);
  EXPECT_EQ(lines[2], "[FileTransfer/Crypto] 복호화 완료: 32바이트 → 17바이트");
  EXPECT_EQ(lines[4], "[FileTransfer/Crypto] Key decode FAILED: odd length");
  EXPECT_EQ(lines[6], "[FileTransfer/Crypto] Invalid key length: 31 (expected 32)");
  EXPECT_EQ(lines[8], "[FileTransfer/Crypto] Key decode FAILED: invalid character");
  EXPECT_EQ(lines[9], "[FileTransfer/Crypto] 세션 키 생성됨 (길이: 64)");
  for (const auto& line : lines) {
    // Slides a six-character window over the key, 59 positions in all, so even a short fragment of
    // it in a log line fails the test.
    for (std::size_t at = 0; at + 6 <= kKey.size(); ++at) {
      EXPECT_EQ(line.find(kKey.substr(at, 6)), std::string::npos) << line;
    }
    EXPECT_EQ(line.find(key->substr(0, 6)), std::string::npos) << line;
  }
}

TEST(SessionKey, SixtyFourLowercaseDigitsThatDifferEachTime) {
  auto first = generate_session_key();
  auto second = generate_session_key();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(encrypt_chunk_with_random_iv(bytes_of("x"), *first));
}

}  // namespace
}  // namespace tovanta::file_transfer
