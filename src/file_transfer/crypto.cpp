/*
 * Encrypts and decrypts file chunks with AES-256-CBC and makes the session keys for it. Each
 * operation decodes the hex key into a self-wiping holder, sets up a cipher context and passes the
 * data through run_cipher, which both directions share. Encryption draws a new IV per call and
 * returns it beside the ciphertext, since decryption needs the same one. No state is kept between
 * calls, so chunks can be processed in any order. Failures come back as error results, with
 * OpenSSL's own text where its call failed.
 */
#include "file_transfer/crypto.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/log.h"
#include "file_transfer/hex.h"

namespace tovanta::file_transfer {
namespace {

constexpr std::string_view kCryptoTarget = "Tovanta::file_transfer::crypto";
constexpr std::size_t kBlockBytes = 16;
// EVP calls take int lengths; longer inputs go through in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// The key bytes, wiped when they go out of scope.
struct SessionKey {
  // Copying is deleted so that no second copy of the bytes escapes the wipe in the destructor.
  std::array<std::uint8_t, kSessionKeyBytes> bytes{};
  SessionKey() = default;
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;
  ~SessionKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Lets unique_ptr release the context on every return path, the early failures included.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The oldest error OpenSSL queued on this thread; the queue is emptied.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A call can fail without queuing an error, which leaves the code at zero.
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Chooses whether a key failure is also written to the log; the caller gets the error either way.
enum class KeyLogging { silent, logged };

// Fills `key` only on success. The decoded bytes are a second copy of the key in a plain vector,
// so they are wiped by hand on both paths that have them.
Status decode_session_key(std::string_view key_hex, SessionKey& key, KeyLogging logging) {
  auto bytes = hex_decode(key_hex);
  if (!bytes) {
    if (logging == KeyLogging::logged)
      log::error(kCryptoTarget, "[FileTransfer/Crypto] Key decode FAILED: {}", bytes.error());
    return fail(fmt::format("키 디코딩 실패: {}", bytes.error()));
  }
  const std::size_t length = bytes->size();
  if (length != kSessionKeyBytes) {
    // Bytes of the wrong length may still be part of a real key, so they are wiped too.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (logging == KeyLogging::logged) {
      log::error(kCryptoTarget, "[FileTransfer/Crypto] Invalid key length: {} (expected 32)", length);
    }
    return fail(fmt::format("키 길이가 잘못됨: {} (32바이트 필요)", length));
  }
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return {};
}

// Runs `input` through an initialised context into `output`, which holds input plus one block; returns the
// number of bytes written.
Result<std::size_t> run_cipher(EVP_CIPHER_CTX* context, bool encrypt, std::span<const std::uint8_t> input,
                               std::vector<std::uint8_t>& output) {
  std::size_t written = 0;
  while (!input.empty()) {
    const std::size_t piece = std::min(input.size(), kMaxPiece);
    int out_length = 0;
    const int ok =
        encrypt
            ? EVP_EncryptUpdate(context, output.data() + written, &out_length, input.data(), static_cast<int>(piece))
            : EVP_DecryptUpdate(context, output.data() + written, &out_length, input.data(), static_cast<int>(piece));
    if (ok != 1) return fail(openssl_error_text());
    // out_length can differ from the piece size because the cipher holds back an incomplete block.
    // Encrypting 20 bytes writes 16 here, and the final call writes the other 16.
    written += static_cast<std::size_t>(out_length);
    input = input.subspan(piece);
  }
  // When encrypting, this writes the padded last block, so even empty input yields 16 bytes. When
  // decrypting, the caller has turned padding off, so nothing is held back for it to write.
  int final_length = 0;
  const int ok = encrypt ? EVP_EncryptFinal_ex(context, output.data() + written, &final_length)
                         : EVP_DecryptFinal_ex(context, output.data() + written, &final_length);
  if (ok != 1) return fail(openssl_error_text());
  return written + static_cast<std::size_t>(final_length);
}

// Because the IV is random for each call, encrypting the same plaintext twice gives different
// ciphertexts.
Result<IvAndCiphertext> encrypt_with_key(std::span<const std::uint8_t> plaintext, const SessionKey& key) {
  IvAndCiphertext result;
  // The IV is part of setting the cipher up: without a random one there is nothing safe to encrypt with.
  if (RAND_bytes(result.iv.data(), static_cast<int>(result.iv.size())) != 1) {
    return fail(fmt::format("암호화기 초기화 실패: {}", openssl_error_text()));
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(), result.iv.data()) != 1) {
    return fail(fmt::format("암호화기 초기화 실패: {}", openssl_error_text()));
  }
  // Padding adds 1 to 16 bytes, so one extra block is always enough: 20 bytes become 32, and 16
  // also become 32. The buffer is cut to the written length afterwards.
  result.ciphertext.resize(plaintext.size() + kBlockBytes);
  auto written = run_cipher(context.get(), true, plaintext, result.ciphertext);
  if (!written) return fail(fmt::format("암호화 실패: {}", written.error()));
  result.ciphertext.resize(*written);
  return result;
}

}  // namespace

Result<IvAndCiphertext> encrypt_chunk_with_random_iv(std::span<const std::uint8_t> plaintext,
                                                     std::string_view key_hex) {
  SessionKey key;
  if (auto decoded = decode_session_key(key_hex, key, KeyLogging::silent); !decoded) return fail(decoded.error());
  return encrypt_with_key(plaintext, key);
}

// The IV goes in as text and the ciphertext as a binary value, not as an array of numbers.
OrderedJson encrypted_chunk_json(const EncryptedChunk& chunk) {
  return OrderedJson{{"iv", chunk.iv}, {"encrypted_data", OrderedJson::binary(chunk.encrypted_data)}};
}

Result<EncryptedChunk> ft_encrypt_chunk(std::span<const std::uint8_t> data, std::string_view key_hex) {
  // The key stays out of the log entirely, even in part.
  log::debug(kCryptoTarget, "[FileTransfer/Crypto] Encrypting {} bytes (key=redacted)", data.size());
  SessionKey key;
  if (auto decoded = decode_session_key(key_hex, key, KeyLogging::logged); !decoded) return fail(decoded.error());
  auto encrypted = encrypt_with_key(data, key);
  if (!encrypted) return fail(std::move(encrypted.error()));
  // The IV becomes hex here, the form decrypt_chunk takes back as iv_hex.
  EncryptedChunk chunk{hex_encode(encrypted->iv), std::move(encrypted->ciphertext)};
  // Debug, not info: a line per 16 KiB chunk flooded the log and cost the send measurable time.
  log::debug(kCryptoTarget, "[FileTransfer/Crypto] Encryption SUCCESS: {} bytes → {} bytes (iv={}...)", data.size(),
             chunk.encrypted_data.size(), std::string_view(chunk.iv).substr(0, 8));
  return chunk;
}

Result<std::vector<std::uint8_t>> decrypt_chunk(std::span<const std::uint8_t> ciphertext, std::string_view key_hex,
                                                std::string_view iv_hex) {
  SessionKey key;
  if (auto decoded = decode_session_key(key_hex, key, KeyLogging::silent); !decoded) return fail(decoded.error());
  auto iv = hex_decode(iv_hex);
  if (!iv) return fail(fmt::format("IV 디코딩 실패: {}", iv.error()));
  if (iv->size() != kIvBytes) return fail(fmt::format("IV 길이가 잘못됨: {} (16바이트 필요)", iv->size()));

  CipherContext context(EVP_CIPHER_CTX_new());
  // With padding off, OpenSSL leaves the padding bytes in the plaintext, where the check below
  // reads and removes them.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(), iv->data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return fail(fmt::format("복호화기 초기화 실패: {}", openssl_error_text()));
  }
  // The padding is checked here rather than inside OpenSSL, so that the failure texts are our own.
  if (ciphertext.empty() || ciphertext.size() % kBlockBytes != 0) {
    return fail("복호화 실패: ciphertext length is not a positive multiple of 16");
  }
  std::vector<std::uint8_t> plaintext(ciphertext.size() + kBlockBytes);
  auto written = run_cipher(context.get(), false, ciphertext, plaintext);
  if (!written) return fail(fmt::format("복호화 실패: {}", written.error()));
  plaintext.resize(*written);
  // The last byte gives the number of padding bytes, and each of them must hold that same number.
  // For 20 bytes of data the block ends in twelve bytes of value 12, so 32 shrinks to 20. A value
  // of 16 removes a whole block, which can leave an empty result. The range test runs first, so
  // the iterator never steps back further than one block.
  const std::size_t pad = plaintext.back();
  const bool padded = pad >= 1 && pad <= kBlockBytes &&
                      std::all_of(plaintext.end() - static_cast<std::ptrdiff_t>(pad), plaintext.end(),
                                  [pad](std::uint8_t byte) { return byte == pad; });
  if (!padded) return fail("복호화 실패: invalid padding");
  plaintext.resize(plaintext.size() - pad);
  log::trace(kCryptoTarget, "[FileTransfer/Crypto] 복호화 완료: {}바이트 → {}바이트", ciphertext.size(),
             plaintext.size());
  return plaintext;
}

// Returns the key as hex, the form the encrypt and decrypt functions accept as key_hex. The raw
// bytes are wiped on return, and the log line carries only the length of the text.
Result<std::string> generate_session_key() {
  SessionKey key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return fail(fmt::format("세션 키 생성 실패: {}", openssl_error_text()));
  }
  std::string text = hex_encode(key.bytes);
  log::info(kCryptoTarget, "[FileTransfer/Crypto] 세션 키 생성됨 (길이: {})", text.size());
  return text;
}

}  // namespace tovanta::file_transfer
