#pragma once
// The public key that update signatures are verified with: the built-in configuration's, or for one run the
// minisign public-key file given Base64-encoded in TOVANTA_UPDATER_PUBKEY (a test service signing with its own key).
// Whoever sets the process's environment owns the process anyway. This is the one native reader of the variable.

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tovanta::config {

inline constexpr std::string_view kUpdaterPubkeyVariable = "TOVANTA_UPDATER_PUBKEY";

// An unset or empty variable keeps `built_in`; a value that is not Base64 of a minisign public-key file is ignored
// with a warning.
std::string updater_pubkey_from(const platform::Environment& environment, std::string built_in);

}  // namespace tovanta::config
