/*
 * Chooses the key that update signatures are checked with: the environment's value if it has the
 * form of a minisign public-key file, otherwise the built-in one. The form is tested through two
 * layers of Base64, the whole file and the key line inside it.
 */
#include "config/updater_key.h"

#include "core/base64.h"
#include "core/log.h"

namespace tovanta::config {

namespace {

constexpr std::string_view kUpdaterKeyTarget = "Tovanta::config";

// A comment line, then Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
bool is_minisign_public_key(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return false;
  const auto first_end = file->find('\n');
  if (first_end == std::string::npos) return false;
  std::string_view key_line = std::string_view(*file).substr(first_end + 1);
  // Only the second line counts; without a closing newline it runs to the end of the text.
  key_line = key_line.substr(0, key_line.find('\n'));
  if (key_line.ends_with('\r')) key_line.remove_suffix(1);
  auto key = base64_decode(key_line);
  return key && key->size() == 2 + 8 + 32 && key->starts_with("Ed");
}

}  // namespace

std::string updater_pubkey_from(const platform::Environment& environment, std::string built_in) {
  auto value = environment.get(std::string(kUpdaterPubkeyVariable));
  if (!value || value->empty()) return built_in;
  if (is_minisign_public_key(*value)) return std::move(*value);
  log::warn(kUpdaterKeyTarget, "{} is not a Base64 minisign public key; using the built-in key",
            kUpdaterPubkeyVariable);
  return built_in;
}

}  // namespace tovanta::config
