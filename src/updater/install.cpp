#include "updater/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text.h"

namespace tovanta::updater {
namespace {

Status does_not_apply(std::string_view reason) {
  return fail(fmt::format("Installing updates does not apply to this installation: {}", reason));
}

Status install_failed(int error) {
  return fail(fmt::format("failed to install the update: {}", text::os_error_text(error)));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Status install_executable(const std::filesystem::path& executable, std::string_view bytes) {
  const std::filesystem::path folder = executable.parent_path().empty() ? "." : executable.parent_path();
  struct stat file {};
  struct stat dir {};
  if (::stat(executable.c_str(), &file) != 0) {
    return does_not_apply(
        fmt::format("the executable {} cannot be read: {}", executable.string(), text::os_error_text(errno)));
  }
  if (::stat(folder.c_str(), &dir) != 0) {
    return does_not_apply(fmt::format("the folder {} cannot be read: {}", folder.string(), text::os_error_text(errno)));
  }
  if (file.st_uid != ::geteuid()) {
    return does_not_apply(fmt::format("the executable {} belongs to another user", executable.string()));
  }
  if (dir.st_uid != ::geteuid()) {
    return does_not_apply(fmt::format("the folder {} belongs to another user", folder.string()));
  }

  std::string temporary = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return install_failed(errno);
  const bool written = write_all(fd, bytes) && ::fchmod(fd, file.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return install_failed(written ? errno : error);
  }
  if (::rename(temporary.c_str(), executable.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return install_failed(rename_error);
  }
  // The rename itself reaches the disk only with the folder.
  if (const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace tovanta::updater
