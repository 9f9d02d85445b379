#pragma once
// The update manifest the updater endpoint serves, and the order of semantic versions. Portable; any thread.
//
// {"version": "0.8.0", "body": "...", "date": "...", "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tovanta::updater {

struct UpdateOffer {
  std::string version;
  std::string body;  // release notes; empty when the manifest has none
  std::optional<std::string> date;
  std::string url;        // of the new executable
  std::string signature;  // Base64 of its minisign signature file
};

// Negative, zero or positive as `a` orders before, with or after `b` (semantic version precedence; build metadata
// is ignored). Fails for a text that is not a semantic version.
Result<int> compare_versions(std::string_view a, std::string_view b);

// The offer for `platform` ("linux-x86_64") when the manifest names a version newer than `current`; none when it
// names no newer one or nothing for this platform.
Result<std::optional<UpdateOffer>> offer_from_manifest(const Json& manifest, std::string_view current,
                                                       std::string_view platform);

}  // namespace tovanta::updater
