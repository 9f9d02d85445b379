#pragma once
// Hexadecimal text for keys and IVs. Callable from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::file_transfer {

// Two lowercase digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Accepts either letter case. The error texts are "odd length" and "invalid character"; they never quote the
// input, because the input is often a key.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace tovanta::file_transfer
