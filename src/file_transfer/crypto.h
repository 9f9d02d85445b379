#pragma once
// The per-chunk cipher of file transfers: AES-256-CBC with PKCS#7 padding and a fresh random IV for every chunk,
// under a 32-byte session key carried as hexadecimal text. There is no MAC: receiving peers check the whole file's
// CRC-32C instead. Keys and IVs come from OpenSSL's secure random source, which keeps its generators per thread.
//
// Every function here is stateless and may be called from any thread. Key characters never reach a log line.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tovanta::file_transfer {

inline constexpr std::size_t kSessionKeyBytes = 32;
inline constexpr std::size_t kIvBytes = 16;

using Iv = std::array<std::uint8_t, kIvBytes>;

struct IvAndCiphertext {
  Iv iv{};
  std::vector<std::uint8_t> ciphertext;
};

// The sender's encryption of one chunk; writes no log line. Errors: "키 디코딩 실패: {}", "키 길이가 잘못됨: {}
// (32바이트 필요)", "암호화기 초기화 실패: {}", "암호화 실패: {}".
Result<IvAndCiphertext> encrypt_chunk_with_random_iv(std::span<const std::uint8_t> plaintext, std::string_view key_hex);

// The reply of ft_encrypt_chunk: the IV as 32 lowercase hexadecimal digits and the ciphertext.
struct EncryptedChunk {
  std::string iv;
  std::vector<std::uint8_t> encrypted_data;
};

// {"iv":"...","encrypted_data":[byte,...]} in this key order; the ciphertext is one binary value, not a JSON value
// per byte (core/json_bytes.h).
OrderedJson encrypted_chunk_json(const EncryptedChunk& chunk);

// The web interface's encryption: the same algorithm with its debug, error and info lines.
Result<EncryptedChunk> ft_encrypt_chunk(std::span<const std::uint8_t> data, std::string_view key_hex);

// Decrypts one chunk and strips its padding. Errors, checked in this order: the key ("키 디코딩 실패: {}",
// "키 길이가 잘못됨: {} (32바이트 필요)"), the IV ("IV 디코딩 실패: {}", "IV 길이가 잘못됨: {} (16바이트 필요)"),
// "복호화기 초기화 실패: {}", and "복호화 실패: {}" for a length that is not a positive multiple of 16 or bad
// padding.
Result<std::vector<std::uint8_t>> decrypt_chunk(std::span<const std::uint8_t> ciphertext, std::string_view key_hex,
                                                std::string_view iv_hex);

// A new session key as 64 lowercase hexadecimal digits. Fails only when the random source does
// ("세션 키 생성 실패: {}").
Result<std::string> generate_session_key();

}  // namespace tovanta::file_transfer
