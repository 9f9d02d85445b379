#pragma once
// What a page hands the bridge before the dispatcher sees it: the argument text of a JSON command and the Base64
// body of a raw-body command, each bounded, so that no page can make the shell hold unbounded memory or nest
// without end. Pure functions; any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tovanta::ipc {

inline constexpr std::size_t kMaxArgumentTextBytes = std::size_t{64} << 20;  // 64 MiB
inline constexpr std::size_t kMaxRawBodyBytes = std::size_t{256} << 20;      // 256 MiB

// "invalid IPC arguments: argument text larger than 64 MiB" when `size` (bytes, or UTF-16 units before the text is
// converted: never more than its bytes) is above the limit.
Status check_argument_text_size(std::size_t size);

// The argument object of a JSON command: the size check above, then the strict reader (duplicate keys refused,
// nesting at most kMaxJsonDepth, a lone escaped surrogate read as U+FFFD). Failures are "invalid IPC arguments: "
// followed by the reader's text.
Result<Json> read_ipc_arguments(std::string_view text);

// A byte array the page's transport took out of the argument object (a typed array there) to send as Base64
// beside the argument text: a 16 KiB chunk is then 22 KiB of Base64 instead of 60 KiB of numbers to parse.
struct ByteField {
  std::string key;
  std::string base64;
};

// As above, with each byte field put back under its key as one binary value (core/json_bytes.h), which every
// reader of bytes takes as it takes the array. Failures, after "invalid IPC arguments: ": the size text (text and
// fields counted together), "byte field `k` beside arguments that are not an object", "duplicate key `k`" (a key
// both in the text and among the fields, or twice among the fields), "byte field `k`: " and the Base64 decoder's
// text.
Result<Json> read_ipc_arguments(std::string_view text, std::span<const ByteField> fields);

// "invalid IPC body: body larger than 256 MiB" for a Base64 text that would decode to more than the limit, and
// for decoded bytes above it.
Status check_raw_body_base64_size(std::size_t base64_size);
Status check_raw_body_size(std::size_t bytes);

}  // namespace tovanta::ipc
