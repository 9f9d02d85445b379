#pragma once
// Base64 with the standard alphabet.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta {

// With "=" padding.
std::string base64_encode(std::string_view bytes);

// The trailing "=" padding may be left out; anything else malformed fails with a short text naming the fault
// ("invalid character '!' at offset 4").
Result<std::string> base64_decode(std::string_view text);
// The same into bytes.
Result<std::vector<std::uint8_t>> base64_decode_bytes(std::string_view text);

}  // namespace tovanta
