#pragma once
// The compressed bytes of one entry, read from the archive file chunk by chunk; never more than the entry's
// compressed size. Used by the decoders on the thread that reads the entry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.h"

namespace tovanta::archive {

class CompressedInput {
 public:
  static constexpr std::size_t kChunk = 8192;

  CompressedInput(int fd, std::uint64_t offset, std::uint64_t length);

  // The next chunk, empty once every byte was handed out. A file that ends before the entry's data does is an
  // "invalid Zip archive: " failure; a failed read gives the system's text.
  Result<std::span<const std::uint8_t>> next();

  std::uint64_t remaining() const { return remaining_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::unique_ptr<std::array<std::uint8_t, kChunk>> buffer_;
};

}  // namespace tovanta::archive
