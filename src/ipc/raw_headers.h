#pragma once
// Reading the x-hv- request headers of the raw-body commands. A header counts as missing when it is absent or its
// value holds a byte other than visible ASCII (0x20 to 0x7E) and tab. Names are matched without regard to ASCII
// case, as HTTP header names are.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ipc/request.h"

namespace tovanta::ipc {

bool is_visible_header_value(std::string_view value);

// The value as sent; "missing {} header" with the name.
Result<std::string> header_text(const Headers& headers, std::string_view name);

// The value decoded by percent_decode_header_value; its error text otherwise.
Result<std::string> header_percent_decoded(const Headers& headers, std::string_view name);

// A decimal unsigned 64-bit number: digits with one optional leading "+". Anything else, an empty value or a value
// above 18446744073709551615 fails with "invalid {} header".
Result<std::uint64_t> header_decimal_u64(const Headers& headers, std::string_view name);

}  // namespace tovanta::ipc
