/*
 * Replaces an executable on disk in two stages. The first only inspects the file and its folder,
 * and a refusal there says that updates do not apply; the second writes a sibling file and commits
 * it, and its errors say that the installation failed.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/private_file.h"
#include "core/text.h"

namespace tovanta::updater {
namespace {

Status does_not_apply(std::string_view reason) {
  return fail(fmt::format("Installing updates does not apply to this installation: {}", reason));
}

}  // namespace

Status install_executable(const std::filesystem::path& executable, std::string_view bytes) {
  // A bare file name has an empty parent path, which stat would reject, so the current folder
  // stands in for it.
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

  // A unique sibling, written with the executable's mode and renamed over it; removed again on any failure.
  auto temporary = create_private_sibling(executable);
  if (!temporary) return fail(fmt::format("failed to install the update: {}", temporary.error()));
  Status installed = write_all(temporary->fd(), bytes);
  // The mask drops the file type bits: 0100755 becomes 0755. The mode is set before the commit, so
  // the new file is already executable when it takes the old name. Each step runs only if the
  // previous one succeeded, which preserves the first error.
  if (installed && ::fchmod(temporary->fd(), file.st_mode & 07777) != 0) installed = fail(text::os_error_text(errno));
  if (installed) installed = commit_private_sibling(*temporary, executable);
  if (!installed) return fail(fmt::format("failed to install the update: {}", installed.error()));
  return {};
}

}  // namespace tovanta::updater
