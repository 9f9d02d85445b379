#pragma once
// A path the file scope checked, opened for use without following links: its folder one component at a time with
// O_NOFOLLOW (a link swapped in anywhere on the way after the check fails the walk with ENOTDIR or ELOOP), the last
// component through that folder's descriptor, never by name again.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tovanta::files {

// "/proc/self/fd/<fd>": the open object as a path, for helpers that take one.
std::string fd_path(int fd);

struct Located {
  UniqueFd folder;   // opened O_PATH
  std::string name;  // the last component; "." for a folder named whole ("/", "a/")
  // The entry reached through the open folder: the kernel starts from the descriptor, not from the folder's name.
  std::string through() const { return fd_path(folder.get()) + "/" + name; }
};

// The folder of an absolute, link-free `checked` path, opened; with `create_missing`, missing folders are made on
// the way. Errors are os error texts.
Result<Located> locate(const std::string& checked, bool create_missing = false);
// The last component opened with `flags` | O_NOFOLLOW; a link there fails with ELOOP.
Result<UniqueFd> open_entry(const Located& at, int flags, mode_t mode = 0);
Result<UniqueFd> open_checked(const std::string& checked, int flags, mode_t mode = 0);
// The facts of the last component itself.
Result<struct stat> stat_entry(const std::string& checked);

}  // namespace tovanta::files
