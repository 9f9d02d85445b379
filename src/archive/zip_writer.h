#pragma once
// A zip archive writer that stores entries unchanged (no compression, no encryption, no ZIP64): every entry gets
// the same DOS time stamp in UTC, creating system Unix and mode 0100644, and its name's UTF-8 bytes. Local headers
// are written first and their CRC-32 and sizes filled in when the entry ends. One writer belongs to one thread.
//
// start_entry and finish fail with the writer's texts ("i/o error: ", "invalid Zip archive: " ...); write, which
// streams an entry's bytes, fails with the bare cause (the system's text, or "Large file option has not been set").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"

namespace tovanta::archive {

// Without ZIP64 a size, an offset and the entry count must fit their 16- and 32-bit fields; 0xFFFFFFFF in an
// offset field would announce a ZIP64 value, so offsets stop one short of it. Tests lower the limits.
struct WriterLimits {
  std::uint64_t max_entry_size = 0xFFFFFFFF;
  std::uint64_t max_offset = 0xFFFFFFFE;
  std::size_t max_entries = 0xFFFF;
};

inline constexpr std::uint32_t kRegularFileAttributes = 0100644u << 16;  // 0x81A40000

struct DosTimestamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// The DOS date and time of a Unix time in UTC, clamped to the years 1980 to 2107 that the format can hold.
DosTimestamp dos_timestamp_utc(std::int64_t unix_time_ms);

class ZipWriter {
 public:
  // Writes the archive from the current start of `fd` (a newly created or truncated, seekable file that stays the
  // caller's). The time stamp is fixed here for every entry.
  ZipWriter(int fd, std::int64_t unix_time_ms, WriterLimits limits = {});

  // Ends the previous entry and writes the header of a new one. A name already used fails with "invalid Zip
  // archive: Duplicate filename"; a 32-bit limit with "i/o error: Large file option has not been set".
  Status start_entry(std::string_view name);

  // Appends to the current entry.
  Status write(std::span<const std::uint8_t> bytes);

  // Ends the last entry and writes the central directory and the end record.
  Status finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
  };

  Status end_entry();
  Status append(std::span<const std::uint8_t> bytes);  // system text on failure

  int fd_;
  DosTimestamp stamp_;
  WriterLimits limits_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  bool entry_open_ = false;
  bool finished_ = false;
};

}  // namespace tovanta::archive
