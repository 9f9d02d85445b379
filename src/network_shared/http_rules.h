#pragma once
// What the HTTP posts accept from the web interface: URLs, methods, header pairs and multipart names. Every
// failure is the command's own error text, so the texts carry the command's name.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/http_transport.h"

namespace tovanta::network {

// A request or response header as the web interface exchanges it: name, then value.
using HeaderPair = std::pair<std::string, std::string>;

// Only URLs that begin with "http://" or "https://" (lower case) are fetched.
Status check_http_url(std::string_view url);

// A method token such as GET, PUT or a custom one.
bool is_http_token(std::string_view text);
// No control character other than tab, no DEL; bytes of 128 and above are allowed.
bool is_valid_header_value(std::string_view value);

enum class PostCommand { raw, multipart };
std::string_view command_name(PostCommand command);  // "http_post_raw" or "http_post_multipart"

// Adds the caller's headers to `out` in order: Content-Length and Connection (and for multipart Content-Type) are
// never taken from the caller; a later pair replaces an earlier one of the same name (ASCII case ignored).
Status apply_caller_headers(PostCommand command, const std::vector<HeaderPair>& pairs, platform::HttpHeaderList& out);

// A multipart field name or file name: non-empty, no control byte, double quote or backslash.
Status check_multipart_token(std::string_view text, std::string_view label);

}  // namespace tovanta::network
