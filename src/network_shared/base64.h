#pragma once
// Base64 with the standard alphabet. The trailing "=" padding may be left out; anything else malformed fails.

#include <string>
#include <string_view>

#include "core/result.h"

namespace tovanta::network {

// The decoded bytes, or a short text naming the fault ("invalid character '!' at offset 4").
Result<std::string> decode_base64(std::string_view text);

}  // namespace tovanta::network
