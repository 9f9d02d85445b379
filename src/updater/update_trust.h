#pragma once
// What an update must show before it is fetched or installed, beyond its signature. Portable; any thread.

#include <string_view>

#include "core/result.h"

namespace tovanta::updater {

// The manifest and the new executable come over https; plain http only from this machine (a local test service).
// Fails with "{what} must be fetched over https: {url}".
Status check_update_address(std::string_view url, std::string_view what);

// The manifest itself is not signed, so the signature's trusted comment must name the version the manifest offers:
// otherwise an older signed build could be served as a newer one. The version must stand in the comment as a word
// of its own ("tovanta 0.8.0", "file:Tovanta_0.8.0"). `signature_base64` is the whole signature file, as the
// manifest carries it. Fails with "the signature's trusted comment does not name version {version}".
Status check_signed_version(std::string_view signature_base64, std::string_view version);

}  // namespace tovanta::updater
