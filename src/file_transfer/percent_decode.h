#pragma once
// Decoding of percent-encoded raw-body header values (the web interface encodes them as URI components).

#include <string>
#include <string_view>

#include "core/result.h"

namespace tovanta::file_transfer {

// Each "%" with two hexadecimal digits becomes that byte; every other character, "+" included, stays as it is.
// The decoded bytes must be UTF-8. Errors name the whole undecoded value: "truncated percent escape in header
// value: {}", "invalid percent escape in header value: {}", "header value is not UTF-8: {}".
Result<std::string> percent_decode_header_value(std::string_view value);

}  // namespace tovanta::file_transfer
