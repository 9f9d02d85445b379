#pragma once
// Folders private to the user (locks, sockets, telemetry and watcher files) and the folder flush that makes a
// replacing rename durable. Callable from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace tovanta {

// Creates `folder` 0700 (missing parents too, also 0700), or accepts an existing one only when it is a real folder
// (not a link) of this user that nobody else can enter; it is never repaired, since others may have put something
// in it already. Fails with "<folder> is not a private folder of this user", or the system's text (a file there is
// "Not a directory").
Status ensure_private_folder(const std::filesystem::path& folder);

// Creates `folder` 0700 (missing parents too, also 0700), or takes group and other access away from an existing
// folder: for a store's own folder, which other programs or earlier versions may have made wider. The folder is
// opened without following a link and changed through that handle. The system's text on failure (a link there is
// "Too many levels of symbolic links", a file "Not a directory").
Status make_folder_private(const std::filesystem::path& folder);

// Where the user's private temporary folder is: $XDG_RUNTIME_DIR when it is set to an absolute path, else
// "tovanta-<uid>" in $TMPDIR (absolute) or /tmp. `variable` reads one environment variable. Nothing is checked.
using EnvironmentVariable = std::function<std::optional<std::string>(const std::string& name)>;
std::filesystem::path private_temp_path(const EnvironmentVariable& variable);

// private_temp_path, checked or created as above.
Result<std::filesystem::path> private_temp_folder(const EnvironmentVariable& variable);

// Flushes the folder's entries to disk, so that a rename just made in it survives a power loss. A file system that
// cannot flush folders is no failure.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace tovanta
