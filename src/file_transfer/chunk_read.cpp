#include "file_transfer/chunk_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace tovanta::file_transfer {
namespace {

constexpr std::string_view kChunkReadTarget = "Tovanta::file_transfer";

// What the file holds from `offset`; 0 past its end or when its size is unknown.
std::uint64_t bytes_after(int fd, std::uint64_t offset) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) return 0;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return offset < size ? size - offset : 0;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_chunk(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                                  const CommandFailureRecorder& record_failure) {
  log::debug(kChunkReadTarget, "[FileTransfer/Read] Reading chunk: offset={}, length={}, file={}", offset, length,
             path);
  const auto failed = [&](std::string error) {
    if (record_failure) {
      record_failure("ft_read_file_chunk", error,
                     {{"path", path}, {"offset", std::to_string(offset)}, {"length", std::to_string(length)}});
    }
    return fail(std::move(error));
  };

  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    const std::string error = text::os_error_text(errno);
    log::error(kChunkReadTarget, "[FileTransfer/Read] File open FAILED: {}, error: {}", path, error);
    return failed("파일 열기 실패: " + error);
  }
  // off_t is signed: an offset above its range is refused by the seek itself.
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    const std::string error = text::os_error_text(errno);
    log::error(kChunkReadTarget, "[FileTransfer/Read] Seek FAILED: offset={}, error: {}", offset, error);
    return failed("Seek 실패: " + error);
  }
  // A length from the page is not trusted with the allocation: the reply can never hold more than the file has.
  std::vector<std::uint8_t> buffer(std::min(length, bytes_after(file.get(), offset)));
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t count = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const std::string error = text::os_error_text(errno);
      log::error(kChunkReadTarget, "[FileTransfer/Read] Read FAILED: length={}, error: {}", length, error);
      return failed("읽기 실패: " + error);
    }
    filled += static_cast<std::size_t>(count);
  }
  buffer.resize(filled);
  log::trace(kChunkReadTarget, "[FileTransfer/Read] Read {} bytes from file (offset={}, requested={})", filled, offset,
             length);
  return buffer;
}

}  // namespace tovanta::file_transfer
