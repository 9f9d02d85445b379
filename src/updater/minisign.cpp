/*
 * Checks a block of data against a minisign public key and signature, each handed over as Base64
 * of the whole file. The key is unpacked first; then the signature file is cut into lines, and its
 * length, algorithm mark and key id are checked before any of the signatures is verified. Two
 * Ed25519 checks follow, one over the data or its hash and one over the signature joined with the
 * trusted comment, and success needs both. Nothing is kept between calls.
 */
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"

namespace tovanta::updater {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::string_view kTrustedCommentLine = "trusted comment: ";

// The lines of a file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Both fields hold raw bytes, not Base64: 8 for the id and 32 for the key once read_public_key has
// checked the total.
struct PublicKey {
  std::string key_id;
  std::string key;
};

Result<PublicKey> read_public_key(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return fail("the public key is not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return fail("the public key is not a minisign public key");
  auto raw = base64_decode(lines[1]);
  // The length must be exactly 2 + 8 + 32 = 42 bytes, which keeps the substr calls below in range.
  // The key's mark is "Ed" even when its signatures carry "ED".
  if (!raw || raw->size() != 2 + kKeyIdSize + kKeySize || !raw->starts_with("Ed")) {
    return fail("the public key is not a minisign public key");
  }
  return PublicKey{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
}

// A malformed key, a failed allocation and a wrong signature all give false, so callers cannot
// tell them apart.
bool ed25519_verify(const std::string& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest type stays null and the message goes in through
  // the one-shot EVP_DigestVerify.
  if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // OpenSSL may return a negative value on an error, which would count as true in a plain
  // condition; only 1 is a match.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1) {
    return fail("the data could not be hashed");
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

}  // namespace

Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64, std::string_view data) {
  auto key = read_public_key(public_key_base64);
  if (!key) return fail(key.error());
  if (signature_base64.empty()) return fail("no signature");
  auto file = base64_decode(signature_base64);
  if (!file) return fail("the signature is not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedCommentLine))
    return fail("the signature is not a minisign signature");
  auto raw = base64_decode(lines[1]);
  // Exactly 2 + 8 + 64 = 74 bytes, so the three parts cut out below always have their full length.
  if (!raw || raw->size() != 2 + kKeyIdSize + kSignatureSize) return fail("the signature is not a minisign signature");
  const std::string algorithm = raw->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the signature's algorithm is not supported");
  // The id only picks out a wrong key early, with a clearer message; the proof is the verification
  // below.
  if (raw->substr(2, kKeyIdSize) != key->key_id) return fail("the signature was made with another key");
  const std::string signature = raw->substr(2 + kKeyIdSize);

  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return fail(digest.error());
    if (!ed25519_verify(key->key, *digest, signature)) return fail("the signature does not match the data");
  } else if (!ed25519_verify(key->key, data, signature)) {
    return fail("the signature does not match the data");
  }

  // The trusted comment is signed together with the signature, so that it cannot be changed either.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != kSignatureSize) return fail("the signature is not a minisign signature");
  // The signed bytes are the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix: a comment "v1" makes a message of 66 bytes.
  const std::string signed_comment = signature + std::string(lines[2].substr(kTrustedCommentLine.size()));
  if (!ed25519_verify(key->key, signed_comment, *global)) return fail("the trusted comment does not match");
  return {};
}

}  // namespace tovanta::updater
