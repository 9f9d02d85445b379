/*
 * Reads one entry's bytes at explicit file offsets into a single heap buffer; each chunk is a view
 * of that buffer, so it must be used up before the next call, but it survives a move of the
 * object.
 */
#include "archive/compressed_input.h"

#include <algorithm>

#include "archive/file_io.h"
#include "archive/zip_error.h"

namespace tovanta::archive {

CompressedInput::CompressedInput(int fd, std::uint64_t offset, std::uint64_t length)
    : fd_(fd), offset_(offset), remaining_(length), buffer_(std::make_unique<std::array<std::uint8_t, kChunk>>()) {}

Result<std::span<const std::uint8_t>> CompressedInput::next() {
  if (remaining_ == 0) return std::span<const std::uint8_t>{};
  // An entry of 10000 bytes comes as 8192 and then 1808.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kChunk));
  auto got = read_at(fd_, offset_, std::span(buffer_->data(), want));
  if (!got) return fail(std::move(got.error()));
  if (*got < want) return fail(invalid_archive("entry data runs past the end of the file"));
  offset_ += want;
  remaining_ -= want;
  return std::span<const std::uint8_t>(buffer_->data(), want);
}

}  // namespace tovanta::archive
