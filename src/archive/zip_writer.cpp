/*
 * Lays a stored-only zip archive down front to back: each entry's local header, its bytes, then
 * the central directory and end record in one last append. start_entry closes the entry before it,
 * write streams into the open one, and finish must come last. offset_ counts the bytes appended so
 * far and supplies each position the directory records. CRC-32 and sizes are known only when an
 * entry ends, so end_entry goes back and patches them into its header.
 */
#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "archive/file_io.h"
#include "archive/zip_error.h"

namespace tovanta::archive {
namespace {

// Shifts bind tighter than the bitwise or, so this is 0x0314: system 3 in the high byte, format
// version 20 in the low one.
constexpr std::uint16_t kVersionMadeBy = 3 << 8 | 20;  // Unix, format 2.0
constexpr std::uint16_t kVersionNeeded = 10;           // stored entries
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// Keeps the low 16 bits and drops the rest without notice, so callers must bound the value first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Low half first gives the little-endian order zip requires: 0x04034b50 goes out as 50 4B 03 04.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
  out.insert(out.end(), name.begin(), name.end());
}

// ASCII bytes read the same in code page 437 and UTF-8, so only a name with a byte of 0x80 or
// above needs the flag.
std::uint16_t name_flags(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })
             ? 0
             : kUtf8NameFlag;
}

std::string large_file() { return io_error(kLargeFileNotSet); }

}  // namespace

DosTimestamp dos_timestamp_utc(std::int64_t unix_time_ms) {
  std::time_t seconds = static_cast<std::time_t>(unix_time_ms / 1000);
  // Division truncates toward zero, so a negative time with a remainder steps down one: -1500 ms
  // gives -1, then -2.
  if (unix_time_ms < 0 && unix_time_ms % 1000 != 0) --seconds;
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year < 80) return {0, 1 << 5 | 1};
  if (utc.tm_year > 207) return {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};
  // Seconds are stored in steps of two. 2024-05-17 13:45:31 packs to time 0x6DAF (13, 45, 15) and
  // date 0x58B1 (44, 5, 17).
  return {static_cast<std::uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2),
          static_cast<std::uint16_t>((utc.tm_year - 80) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday)};
}

ZipWriter::ZipWriter(int fd, std::int64_t unix_time_ms, WriterLimits limits)
    : fd_(fd), stamp_(dos_timestamp_utc(unix_time_ms)), limits_(limits) {}

Status ZipWriter::append(std::span<const std::uint8_t> bytes) {
  if (auto ok = write_all(fd_, bytes); !ok) return ok;
  // Advances only after the whole write succeeded.
  offset_ += bytes.size();
  return {};
}

Status ZipWriter::start_entry(std::string_view name) {
  if (finished_) return fail(invalid_archive("the archive is already finished"));
  if (auto ok = end_entry(); !ok) return ok;
  // Checked after the previous entry has ended, so a refused name leaves no entry open and write
  // fails until another start succeeds.
  if (names_.contains(std::string(name))) return fail(invalid_archive(kDuplicateFilename));
  if (name.size() > 0xFFFF) return fail(invalid_archive("filename too long"));
  if (entries_.size() >= limits_.max_entries || offset_ > limits_.max_offset) return fail(large_file());

  std::vector<std::uint8_t> header;
  header.reserve(30 + name.size());
  put32(header, 0x04034b50);
  put16(header, kVersionNeeded);
  put16(header, name_flags(name));
  put16(header, 0);  // stored
  put16(header, stamp_.time);
  put16(header, stamp_.date);
  put32(header, 0);  // CRC-32, compressed and uncompressed size: filled in when the entry ends
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint32_t>(name.size()));
  put16(header, 0);  // no extra field
  put_name(header, name);

  // Takes offset_ before the append moves it, so it points at the header's signature. The entry is
  // recorded only once the header is written.
  Entry entry{std::string(name), offset_, 0, 0};
  if (auto ok = append(header); !ok) return fail(io_error(ok.error()));
  names_.insert(entry.name);
  entries_.push_back(std::move(entry));
  entry_open_ = true;
  return {};
}

Status ZipWriter::write(std::span<const std::uint8_t> bytes) {
  if (!entry_open_) return fail(invalid_archive("no entry has been started"));
  Entry& entry = entries_.back();
  // entry.size never exceeds the limit, so the subtraction cannot wrap, whereas adding the two
  // sizes could.
  if (bytes.size() > limits_.max_entry_size - entry.size) return fail(std::string(kLargeFileNotSet));
  if (auto ok = append(bytes); !ok) return ok;
  entry.crc32 = static_cast<std::uint32_t>(crc32_z(entry.crc32, bytes.data(), bytes.size()));
  entry.size += bytes.size();
  return {};
}

Status ZipWriter::end_entry() {
  if (!entry_open_) return {};
  entry_open_ = false;
  const Entry& entry = entries_.back();
  std::vector<std::uint8_t> fields;
  put32(fields, entry.crc32);
  put32(fields, static_cast<std::uint32_t>(entry.size));
  put32(fields, static_cast<std::uint32_t>(entry.size));
  // The CRC-32 field follows 14 bytes of header: signature 4, then version, flags, method, time
  // and date at 2 each. The three values patched here are adjacent.
  if (auto ok = write_all_at(fd_, entry.header_offset + 14, fields); !ok) return fail(io_error(ok.error()));
  return {};
}

Status ZipWriter::finish() {
  if (finished_) return fail(invalid_archive("the archive is already finished"));
  if (auto ok = end_entry(); !ok) return ok;
  const std::uint64_t directory_offset = offset_;
  if (directory_offset > limits_.max_offset) return fail(large_file());

  std::vector<std::uint8_t> directory;
  for (const Entry& entry : entries_) {
    put32(directory, 0x02014b50);
    put16(directory, kVersionMadeBy);
    put16(directory, kVersionNeeded);
    put16(directory, name_flags(entry.name));
    put16(directory, 0);  // stored
    put16(directory, stamp_.time);
    put16(directory, stamp_.date);
    put32(directory, entry.crc32);
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, kRegularFileAttributes);
    put32(directory, static_cast<std::uint32_t>(entry.header_offset));
    put_name(directory, entry.name);
  }
  // Measured before the end record joins the same buffer, because the recorded size covers the
  // directory entries alone.
  const std::uint64_t directory_size = directory.size();
  if (directory_size > limits_.max_offset) return fail(large_file());
  put32(directory, 0x06054b50);
  put16(directory, 0);  // this disk
  put16(directory, 0);  // disk of the directory
  // Entries on this disk, then entries in total; a single-disk archive has the same number in
  // both.
  put16(directory, static_cast<std::uint32_t>(entries_.size()));
  put16(directory, static_cast<std::uint32_t>(entries_.size()));
  put32(directory, static_cast<std::uint32_t>(directory_size));
  put32(directory, static_cast<std::uint32_t>(directory_offset));
  put16(directory, 0);  // no comment
  if (auto ok = append(directory); !ok) return fail(io_error(ok.error()));
  finished_ = true;
  return {};
}

}  // namespace tovanta::archive
