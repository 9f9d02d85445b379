/*
 * Writes and reads whole files for the logging code through POSIX calls and streams, and answers a
 * few path questions. Failures come back as a Status or Result with the system's error text, while
 * path_exists() reduces them to false.
 */
#include "logging/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/text.h"

namespace tovanta::logging {

Status write_file(const std::filesystem::path& path, std::string_view text, OpenMode mode) {
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case OpenMode::append_existing:
      // Without O_CREAT, opening a file that does not exist fails and creates nothing.
      flags |= O_APPEND;
      break;
    case OpenMode::append_or_create:
      flags |= O_APPEND | O_CREAT;
      break;
    case OpenMode::replace:
      // The old content goes at open, before the first write, so a failed write leaves the file
      // empty or partial.
      flags |= O_CREAT | O_TRUNC;
      break;
  }
  // Logs and exports may hold what a user typed or a peer sent: they are the user's alone.
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fail(text::os_error_text(errno));
  Status status;
  // One write may take only part of the text: if 4096 of 10000 bytes go out, the loop continues
  // with the other 5904. An empty text skips the loop, but the file has still been opened, created
  // or truncated.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // A signal interrupted the call before any byte was written, so the same text is tried
      // again.
      if (errno == EINTR) continue;
      status = fail(text::os_error_text(errno));
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some write errors appear only at close; an earlier failure keeps its own text.
  if (::close(fd) != 0 && status) status = fail(text::os_error_text(errno));
  return status;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload keeps status() from throwing on a file system error. Links are
  // followed, so a link to a missing target counts as absent.
  return std::filesystem::exists(std::filesystem::status(path, error));
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(text::os_error_text(errno));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(text::os_error_text(errno));
  if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
  return content;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (path.empty() || path == path.root_path()) return std::nullopt;
  // Trailing separators are removed first, so "/a/b/" gives "/a", just as "/a/b" does. A bare
  // "file.txt" gives an empty path, not nullopt.
  std::filesystem::path trimmed = path;
  while (!trimmed.has_filename() && trimmed != trimmed.root_path()) trimmed = trimmed.parent_path();
  if (trimmed == trimmed.root_path()) return std::nullopt;
  return trimmed.parent_path();
}

}  // namespace tovanta::logging
