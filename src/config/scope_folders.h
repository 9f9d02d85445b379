#pragma once
// The application folders behind the file-system scope variables, on this machine.

#include <string_view>

#include "config/window_permissions.h"
#include "platform/environment.h"

namespace tovanta::config {

// "$APPCONFIG" and "$APPDATA" under $XDG_CONFIG_HOME (roaming data), "$APPLOCALDATA" under $XDG_DATA_HOME (local
// data), "$APPCACHE" under $XDG_CACHE_HOME, "$APPLOG" as "logs" in the local data folder; each folder named after
// the application identifier. The XDG defaults below $HOME apply when a variable is unset; a folder that cannot be
// determined is left out, so its patterns match nothing.
ScopeFolders app_scope_folders(const platform::Environment& environment, std::string_view identifier);

}  // namespace tovanta::config
