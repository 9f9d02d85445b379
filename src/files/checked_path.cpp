/*
 * Opens or examines an already checked path by walking descriptors from the root. The folder is
 * located first, and the final component is then used relative to that folder's descriptor, so
 * renaming a parent meanwhile cannot redirect the last step. Failures travel back as error texts.
 */
#include "files/checked_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/text.h"

namespace tovanta::files {
namespace {

namespace fs = std::filesystem;

// The default argument is evaluated at each call, so it picks up the errno of the call that just
// failed.
std::unexpected<std::string> walk_failure(int error_number = errno) { return fail(text::os_error_text(error_number)); }

Result<UniqueFd> open_folder(const fs::path& folder, bool create_missing) {
  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return walk_failure();
  for (const auto& piece : folder.relative_path()) {
    const std::string name = piece.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return walk_failure(EACCES);  // never part of a checked path
    // O_PATH gives a descriptor that serves as a starting point for further lookups without
    // needing read permission on the folder.
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current.get(), name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create_missing) {
      // EEXIST means someone else made the entry in between; the second open decides whether it is
      // a real folder.
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return walk_failure();
      next = ::openat(current.get(), name.c_str(), kFlags);
    }
    if (next < 0) return walk_failure();
    current = UniqueFd(next);
  }
  return current;
}

}  // namespace

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Result<Located> locate(const std::string& checked, bool create_missing) {
  const fs::path path(checked);
  if (!path.is_absolute()) return walk_failure(EINVAL);
  // "/a/b" opens "/a" and names "b"; "/a/b/" opens the whole of "/a/b" and names ".".
  const bool whole = !path.has_filename() || path.parent_path() == path;
  auto folder = open_folder(whole ? path : path.parent_path(), create_missing);
  if (!folder) return fail(folder.error());
  return Located{std::move(*folder), whole ? std::string(".") : path.filename().string()};
}

Result<UniqueFd> open_entry(const Located& at, int flags, mode_t mode) {
  const int fd = ::openat(at.folder.get(), at.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return walk_failure();
  return UniqueFd(fd);
}

Result<UniqueFd> open_checked(const std::string& checked, int flags, mode_t mode) {
  auto at = locate(checked);
  if (!at) return fail(at.error());
  // The folder's descriptor closes on return; the opened entry stays usable without it.
  return open_entry(*at, flags, mode);
}

Result<struct stat> stat_entry(const std::string& checked) {
  auto at = locate(checked);
  if (!at) return fail(at.error());
  struct stat st {};
  // A link is described as a link, so one whose target is missing still succeeds.
  if (::fstatat(at->folder.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return walk_failure();
  return st;
}

}  // namespace tovanta::files
