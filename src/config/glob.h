#pragma once
// Glob patterns of window labels, file-system scopes and URL scopes.

#include <string_view>

namespace tovanta::config {

// Label patterns: "*" matches any run of characters; everything else matches itself.
bool match_label(std::string_view pattern, std::string_view label);

// Path and URL patterns: "**" matches any run of characters, "*" any run without "/"; everything else matches
// itself. A pattern ending in "/**" also matches the folder itself, so "$APPDATA/**" covers "$APPDATA".
bool match_path(std::string_view pattern, std::string_view path);

}  // namespace tovanta::config
