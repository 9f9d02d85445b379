#pragma once
// A zip archive reader over an open file: it reads the end records (ZIP64 included) and the central directory once,
// then opens entries one at a time by their index in directory order. Entry data is read from the file as it is
// needed, never loaded whole. One reader and its entry readers belong to one thread at a time.
//
// Failures of the archive are texts beginning "i/o error: ", "invalid Zip archive: " or "unsupported Zip
// archive: "; while an entry's bytes are read, a failed file read gives the system's text and a checksum mismatch
// "Invalid checksum".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/decoders.h"
#include "core/result.h"

namespace tovanta::archive {

// The system that made an entry (the high byte of "version made by").
inline constexpr std::uint8_t kSystemDos = 0;
inline constexpr std::uint8_t kSystemUnix = 3;

struct EntryInfo {
  std::string name;  // UTF-8: as stored when flagged UTF-8, decoded from code page 437 otherwise
  std::uint8_t creating_system = kSystemDos;
  std::uint32_t external_attributes = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;

  bool is_encrypted() const { return (flags & 1u) != 0; }
  // The name ends with "/" or "\".
  bool is_directory() const;
  // The Unix mode, recorded only by entries made on Unix with non-zero external attributes.
  std::optional<std::uint32_t> unix_mode() const;
  // A Unix mode with the link file-type bits set.
  bool is_symlink() const;
};

// The decompressed bytes of one entry: never more than its declared size, checked against its CRC-32 at the end.
class EntryReader {
 public:
  EntryReader(EntryInfo info, std::unique_ptr<Decoder> decoder);

  const EntryInfo& info() const { return info_; }

  // Up to out.size() bytes (out is never empty); 0 at the end, once the size and the CRC-32 have matched. Data
  // beyond the declared size, or a stream that ends before it, fails with an "invalid Zip archive: " text.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  Status finish();

  EntryInfo info_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

class ZipReader {
 public:
  // Reads the directory of the archive in `fd`, which stays the caller's and must outlive the reader.
  static Result<ZipReader> open(int fd);

  std::size_t size() const { return entries_.size(); }
  const EntryInfo& info(std::size_t index) const { return entries_.at(index); }

  // Opens entry `index` (below size()): encrypted entries and unknown methods fail as "unsupported Zip archive: ".
  Result<EntryReader> entry(std::size_t index) const;

 private:
  explicit ZipReader(int fd) : fd_(fd) {}

  int fd_;
  std::uint64_t base_offset_ = 0;  // bytes in front of the archive (a prepended stub)
  std::vector<EntryInfo> entries_;
};

}  // namespace tovanta::archive
