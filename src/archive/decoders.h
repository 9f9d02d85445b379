#pragma once
// One decoder per compression method the reader accepts. A decoder pulls compressed bytes from its input and hands
// out decompressed bytes; it runs on the thread that reads the entry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/compressed_input.h"
#include "core/result.h"

namespace tovanta::archive {

enum class Method : std::uint16_t {
  stored = 0,
  deflate = 8,
  deflate64 = 9,
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95,
};

bool is_supported_method(std::uint16_t method);

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Up to out.size() bytes; 0 once the compressed stream has ended. Failures are the system's text for a failed
  // read and "invalid Zip archive: " texts for damaged data.
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// `uncompressed_size` lets LZMA streams without an end marker stop where the entry ends. The method must be one
// that is_supported_method accepts.
Result<std::unique_ptr<Decoder>> make_decoder(Method method, CompressedInput input, std::uint64_t uncompressed_size);

}  // namespace tovanta::archive
