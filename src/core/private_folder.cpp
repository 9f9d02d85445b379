/*
 * Creates and checks folders meant for one user, and flushes folders to disk. Both creating
 * functions first make the missing parents and then try mkdir on the folder itself; they differ in
 * how they treat one that exists, which is either refused or narrowed. The temporary folder's path
 * is chosen from the environment and then goes through the refusing check.
 */
#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "core/unique_fd.h"

namespace tovanta {

namespace fs = std::filesystem;

namespace {

// Makes the missing folders above `folder`, each 0700; those already there are taken as they are.
Status create_missing_parents(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  // Ends the recursion: a bare relative name has an empty parent, and the root is its own parent.
  if (parent.empty() || parent == folder) return {};
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(text::os_error_text(ENOTDIR));
  }
  // Works from the top down: for /a/b/c with just /a present, the inner call finds /a, then /a/b
  // is made here. The last folder is left to the caller. EEXIST is accepted because another
  // process may make the parent after the stat.
  if (auto made = create_missing_parents(parent); !made) return made;
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return fail(text::os_error_text(errno));
  return {};
}

}  // namespace

Status ensure_private_folder(const fs::path& folder) {
  if (auto made = create_missing_parents(folder); !made) return made;
  // mkdir first: it never follows a link at the name and fails on anything already there.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(text::os_error_text(errno));
  struct stat info {};
  // lstat looks at the link itself, where stat would report on its destination.
  if (::lstat(folder.c_str(), &info) != 0) return fail(text::os_error_text(errno));
  // A link passes this test on purpose, so that it gets the "not a private folder" text below and
  // not "Not a directory".
  if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return fail(text::os_error_text(ENOTDIR));
  // A umask may have taken bits away from a folder made just now, never added any: 0700 or less is ours alone.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(folder.string() + " is not a private folder of this user");
  }
  return {};
}

Status make_folder_private(const fs::path& folder) {
  if (auto made = create_missing_parents(folder); !made) return made;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(text::os_error_text(errno));
  // The mode is read and changed through this handle, so both steps act on the same folder even if
  // the name is changed in between.
  UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return fail(text::os_error_text(errno));
  struct stat info {};
  if (::fstat(handle.get(), &info) != 0) return fail(text::os_error_text(errno));
  // 0755 has 055 in common with 077, so it becomes 0700; 0550 becomes 0500, as the owner's bits
  // are kept and none are added.
  if ((info.st_mode & 077) != 0 && ::fchmod(handle.get(), info.st_mode & 0700) != 0)
    return fail(text::os_error_text(errno));
  return {};
}

fs::path private_temp_path(const EnvironmentVariable& variable) {
  auto absolute = [&](const char* name) -> std::optional<fs::path> {
    auto value = variable(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
  };
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) return *runtime;
  // For user id 1000 without a usable TMPDIR this gives /tmp/tovanta-1000; the id keeps users
  // apart in a shared folder.
  return absolute("TMPDIR").value_or("/tmp") / ("tovanta-" + std::to_string(::geteuid()));
}

Result<fs::path> private_temp_folder(const EnvironmentVariable& variable) {
  fs::path folder = private_temp_path(variable);
  if (auto checked = ensure_private_folder(folder); !checked) return fail(checked.error());
  return folder;
}

Status sync_folder(const fs::path& folder) {
  // The parent path of a bare file name is empty and stands for the current folder.
  UniqueFd handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle) return fail(text::os_error_text(errno));
  if (::fsync(handle.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(text::os_error_text(errno));
  return {};
}

}  // namespace tovanta
