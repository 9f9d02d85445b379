#include "archive/zip_reader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "archive/file_io.h"
#include "archive/zip_error.h"
#include "core/text.h"

namespace tovanta::archive {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string from_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    const char16_t cp = kCp437High[byte - 0x80];
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
    } else {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

Result<std::uint64_t> file_size(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(io_error(text::os_error_text(errno)));
  return static_cast<std::uint64_t>(status.st_size);
}

// Reads exactly out.size() bytes at `offset` or fails with `short_text`.
Status read_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out, std::string_view short_text) {
  auto got = read_at(fd, offset, out);
  if (!got) return fail(io_error(got.error()));
  if (*got != out.size()) return fail(invalid_archive(short_text));
  return {};
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t position = 0;  // where the (ZIP64) end record starts; the directory ends there
};

Result<EndRecord> read_end_record(int fd, std::uint64_t size) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize);
  std::vector<std::uint8_t> tail(tail_size);
  if (auto ok = read_exact(fd, size - tail_size, tail, "Could not find central directory end"); !ok)
    return fail(std::move(ok.error()));
  if (tail_size < kEndSize) return fail(invalid_archive("Could not find central directory end"));
  std::size_t at = tail_size - kEndSize + 1;
  while (true) {
    if (at == 0) return fail(invalid_archive("Could not find central directory end"));
    --at;
    if (u32(&tail[at]) == kEndSignature) break;
  }
  const std::uint8_t* end = &tail[at];
  EndRecord record;
  record.position = size - tail_size + at;
  if (u16(end + 4) != 0 || u16(end + 6) != 0)
    return fail(unsupported_archive("Support for multi-disk files is not implemented"));
  record.entries = u16(end + 10);
  record.directory_size = u32(end + 12);
  record.directory_offset = u32(end + 16);

  if (record.position < kZip64LocatorSize) return record;
  std::array<std::uint8_t, kZip64LocatorSize> locator{};
  if (auto ok = read_exact(fd, record.position - kZip64LocatorSize, locator, "Invalid zip64 locator"); !ok)
    return fail(std::move(ok.error()));
  if (u32(locator.data()) != kZip64LocatorSignature) return record;
  const std::uint64_t zip64_offset = u64(&locator[8]);
  std::array<std::uint8_t, kZip64EndSize> zip64{};
  if (zip64_offset > size - kZip64EndSize ||
      !read_exact(fd, zip64_offset, zip64, "Invalid zip64 end of central directory") ||
      u32(zip64.data()) != kZip64EndSignature)
    return fail(invalid_archive("Invalid zip64 end of central directory"));
  if (u32(&zip64[16]) != 0 || u32(&zip64[20]) != 0)
    return fail(unsupported_archive("Support for multi-disk files is not implemented"));
  record.entries = u64(&zip64[32]);
  record.directory_size = u64(&zip64[40]);
  record.directory_offset = u64(&zip64[48]);
  record.position = zip64_offset;
  return record;
}

// Sequential reads of the central directory through a small buffer.
class DirectoryCursor {
 public:
  DirectoryCursor(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), left_(length) {}

  Status read(std::span<std::uint8_t> out) {
    if (out.size() > left_) return fail(invalid_archive("Invalid central directory size or offset"));
    auto ok = read_exact(fd_, offset_, out, "Invalid central directory size or offset");
    if (!ok) return ok;
    offset_ += out.size();
    left_ -= out.size();
    return {};
  }
  std::uint64_t left() const { return left_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

// Replaces the 32-bit fields that hold 0xFFFFFFFF with the values of a ZIP64 extra field, in the fixed order.
Status apply_zip64_extra(EntryInfo& info, std::span<const std::uint8_t> extra, bool offset_in_zip64) {
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::uint16_t length = u16(extra.data() + 2);
    if (length > extra.size() - 4) return fail(invalid_archive("Invalid extra field length"));
    auto data = extra.subspan(4, length);
    if (id == 0x0001) {
      const auto take = [&](std::uint64_t& field) -> bool {
        if (data.size() < 8) return false;
        field = u64(data.data());
        data = data.subspan(8);
        return true;
      };
      if (info.size == 0xFFFFFFFF && !take(info.size)) return fail(invalid_archive("Invalid zip64 extra field"));
      if (info.compressed_size == 0xFFFFFFFF && !take(info.compressed_size))
        return fail(invalid_archive("Invalid zip64 extra field"));
      if (offset_in_zip64 && !take(info.local_header_offset)) return fail(invalid_archive("Invalid zip64 extra field"));
    }
    extra = extra.subspan(4u + length);
  }
  return {};
}

Result<EntryInfo> read_central_header(DirectoryCursor& cursor) {
  std::array<std::uint8_t, kCentralHeaderSize> header{};
  if (auto ok = cursor.read(header); !ok) return fail(std::move(ok.error()));
  if (u32(header.data()) != kCentralHeaderSignature) return fail(invalid_archive("Invalid Central Directory header"));
  EntryInfo info;
  info.creating_system = header[5];
  info.flags = u16(&header[8]);
  info.method = u16(&header[10]);
  info.crc32 = u32(&header[16]);
  info.compressed_size = u32(&header[20]);
  info.size = u32(&header[24]);
  const std::uint16_t name_length = u16(&header[28]);
  const std::uint16_t extra_length = u16(&header[30]);
  const std::uint16_t comment_length = u16(&header[32]);
  info.external_attributes = u32(&header[38]);
  info.local_header_offset = u32(&header[42]);

  std::vector<std::uint8_t> variable(std::size_t{name_length} + extra_length + comment_length);
  if (auto ok = cursor.read(variable); !ok) return fail(std::move(ok.error()));
  const std::string_view raw_name(reinterpret_cast<const char*>(variable.data()), name_length);
  info.name = (info.flags & 0x0800) != 0 ? text::utf8_lossy(raw_name) : from_cp437(raw_name);
  const bool offset_in_zip64 = info.local_header_offset == 0xFFFFFFFF;
  if (auto ok = apply_zip64_extra(info, std::span(variable).subspan(name_length, extra_length), offset_in_zip64); !ok)
    return fail(std::move(ok.error()));
  return info;
}

}  // namespace

bool EntryInfo::is_directory() const { return name.ends_with('/') || name.ends_with('\\'); }

std::optional<std::uint32_t> EntryInfo::unix_mode() const {
  if (external_attributes == 0 || creating_system != kSystemUnix) return std::nullopt;
  return external_attributes >> 16;
}

bool EntryInfo::is_symlink() const {
  const auto mode = unix_mode();
  return mode && (*mode & 0xA000u) == 0xA000u;
}

EntryReader::EntryReader(EntryInfo info, std::unique_ptr<Decoder> decoder)
    : info_(std::move(info)), decoder_(std::move(decoder)) {}

Status EntryReader::finish() {
  std::uint8_t probe = 0;
  auto extra = decoder_->read(std::span(&probe, 1));
  if (!extra) return fail(std::move(extra.error()));
  if (*extra != 0) return fail(invalid_archive("entry data exceeds its declared size"));
  if (crc_ != info_.crc32) return fail(std::string(kInvalidChecksum));
  return {};
}

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> out) {
  if (ended_) return std::size_t{0};
  if (produced_ == info_.size) {
    if (auto ok = finish(); !ok) return fail(std::move(ok.error()));
    ended_ = true;
    return std::size_t{0};
  }
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), info_.size - produced_));
  auto n = decoder_->read(out.first(limit));
  if (!n) return n;
  if (*n == 0) return fail(invalid_archive("entry data ends before its declared size"));
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), *n));
  produced_ += *n;
  return n;
}

Result<ZipReader> ZipReader::open(int fd) {
  auto size = file_size(fd);
  if (!size) return fail(std::move(size.error()));
  auto end = read_end_record(fd, *size);
  if (!end) return fail(std::move(end.error()));
  if (end->directory_size > end->position || end->directory_offset > end->position - end->directory_size)
    return fail(invalid_archive("Invalid central directory size or offset"));

  ZipReader reader(fd);
  // Data in front of the archive (a stub) shifts every recorded offset by the same amount.
  const std::uint64_t directory_start = end->position - end->directory_size;
  reader.base_offset_ = directory_start - end->directory_offset;
  DirectoryCursor cursor(fd, directory_start, end->directory_size);
  reader.entries_.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(end->entries, end->directory_size / kCentralHeaderSize)));
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    auto info = read_central_header(cursor);
    if (!info) return fail(std::move(info.error()));
    info->local_header_offset += reader.base_offset_;
    reader.entries_.push_back(std::move(*info));
  }
  return reader;
}

Result<EntryReader> ZipReader::entry(std::size_t index) const {
  if (index >= entries_.size()) return fail(invalid_archive("Invalid file index"));
  const EntryInfo& info = entries_[index];
  if (info.is_encrypted()) return fail(unsupported_archive(kPasswordRequired));
  std::array<std::uint8_t, kLocalHeaderSize> header{};
  if (auto ok = read_exact(fd_, info.local_header_offset, header, "Invalid local file header"); !ok)
    return fail(std::move(ok.error()));
  if (u32(header.data()) != kLocalHeaderSignature) return fail(invalid_archive("Invalid local file header"));
  if (!is_supported_method(info.method)) return fail(unsupported_archive(kMethodNotSupported));
  const std::uint64_t data_start = info.local_header_offset + kLocalHeaderSize + u16(&header[26]) + u16(&header[28]);
  auto decoder =
      make_decoder(static_cast<Method>(info.method), CompressedInput(fd_, data_start, info.compressed_size), info.size);
  if (!decoder) return fail(std::move(decoder.error()));
  return EntryReader(info, std::move(*decoder));
}

}  // namespace tovanta::archive
