#pragma once
// Putting a verified executable in place of the running one. Portable POSIX; any thread.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace tovanta::updater {

// Writes `bytes` to a new file beside `executable` (with the old file's mode), flushes it and renames it over the
// old one, then flushes the folder: the running process and any open descriptor keep reading the old file, and a
// crash leaves either the old or the new file, never a part. When the user does not own both the file and its
// folder this fails with "Installing updates does not apply to this installation: {reason}" and changes nothing.
Status install_executable(const std::filesystem::path& executable, std::string_view bytes);

}  // namespace tovanta::updater
