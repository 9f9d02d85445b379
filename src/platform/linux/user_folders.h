#pragma once
// The user's folders on this machine. Linux implementation; only the composition root and tests create it.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/environment.h"
#include "platform/user_folders.h"

namespace tovanta::platform {

// The real machine: HOME, TMPDIR and the user-dirs.dirs file of the XDG configuration folder, read at each call.
std::unique_ptr<UserFolders> make_user_folders(std::shared_ptr<const Environment> environment);

// The home folder the password database gives the account running the process, whatever $HOME says; absent when
// the account has no entry or its home is not an absolute path.
std::optional<std::filesystem::path> account_home_dir();

}  // namespace tovanta::platform
