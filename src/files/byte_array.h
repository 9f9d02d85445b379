#pragma once
// Byte arrays as the web interface sends and receives them: a JSON array with one integer 0..255 per byte. Read
// and written directly, without building one JSON value per byte on the way. Any thread.

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "files/file_ops.h"

namespace tovanta::files {

// The bytes of a JSON array of integers 0..255. Failure texts are those of the argument decoding: "invalid type:
// string \"a\", expected a sequence", "invalid value: integer `256`, expected u8", "invalid type: floating point
// `1.5`, expected u8".
Result<ByteVector> read_byte_array(const Json& value);

// The JSON text of the bytes as such an array ("[0,255,7]").
std::string byte_array_json(const ByteVector& bytes);

}  // namespace tovanta::files
