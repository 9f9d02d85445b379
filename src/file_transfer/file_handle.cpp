/*
 * Computes a file's CRC-32C by streaming it through one buffer of bounded size, so memory use does
 * not grow with the file, and turns open and read failures into error results.
 */
#include "file_transfer/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "file_transfer/crc32c.h"

namespace tovanta::file_transfer {
namespace {

constexpr std::string_view kFileHandleTarget = "Tovanta::file_transfer::file_handle";

}  // namespace

// A hint of 0 gives 4,096, 65,536 stays as it is, and 2,000,000 gives 1,048,576, so the read
// buffer is neither empty nor huge.
std::uint32_t checksum_read_size(std::uint32_t chunk_size_hint) {
  return std::clamp(chunk_size_hint, kMinChecksumReadSize, kMaxChecksumReadSize);
}

Result<std::string> file_checksum_task(const std::string& file_path, std::uint32_t chunk_size_hint) {
  log::info(kFileHandleTarget, "[FileHandle] Calculating checksum: path={}, chunk_size={}", file_path, chunk_size_hint);
  UniqueFd file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    // errno is turned into text first, because the logging call after it may overwrite errno.
    const std::string error = text::os_error_text(errno);
    log::error(kFileHandleTarget, "[FileHandle] Failed to open file: {}, error: {}", file_path, error);
    return fail("파일 열기 실패: " + error);
  }
  struct stat info {};
  // The size is only logged; a failed fstat shows 0 and the checksum still goes ahead, since the
  // loop reads until end of file.
  const std::uint64_t size = ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  log::debug(kFileHandleTarget, "[FileHandle] File opened: {} ({} bytes)", file_path, size);

  std::vector<std::uint8_t> buffer(checksum_read_size(chunk_size_hint));
  Crc32c crc;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before it delivered data, so the same read is tried again.
      if (errno == EINTR) continue;
      const std::string error = text::os_error_text(errno);
      log::error(kFileHandleTarget, "[FileHandle] Read error: {}", error);
      return fail("파일 읽기 실패: " + error);
    }
    // A read may return less than the buffer holds; only the first count bytes are new, the rest
    // is left over from earlier.
    crc.update(std::span(buffer.data(), static_cast<std::size_t>(count)));
    total += static_cast<std::uint64_t>(count);
  }
  std::string checksum = checksum_text(crc.value());
  log::info(kFileHandleTarget, "[FileHandle] Checksum calculated: {} ({} bytes read)", checksum, total);
  return checksum;
}

}  // namespace tovanta::file_transfer
