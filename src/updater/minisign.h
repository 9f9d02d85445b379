#pragma once
// Signatures in the minisign format: a public-key file (a comment line, then Base64 of "Ed", the 8-byte key id and
// the 32-byte Ed25519 key) and a signature file (a comment line; Base64 of "Ed" or "ED", the key id and the 64-byte
// signature; "trusted comment: ..." and Base64 of the signature over that signature and the comment). "ED" signs the
// BLAKE2b-512 hash of the data, "Ed" the data itself. Portable; callable from any thread.

#include <string_view>

#include "core/result.h"

namespace tovanta::updater {

// `public_key_base64` and `signature_base64` hold the whole files, Base64-encoded (as the updater setting and the
// update manifest carry them). Fails naming what did not match.
Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64, std::string_view data);

}  // namespace tovanta::updater
