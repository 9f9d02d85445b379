#pragma once
// The user's folders on this machine. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/environment.h"
#include "platform/user_folders.h"

namespace tovanta::platform {

// The real machine: HOME, TMPDIR and the user-dirs.dirs file of the XDG configuration folder, read at each call.
std::unique_ptr<UserFolders> make_user_folders(std::shared_ptr<const Environment> environment);

}  // namespace tovanta::platform
