#pragma once
// The application log folder: the per-user local data folder ($XDG_DATA_HOME, else ~/.local/share), then the
// application identifier, then "logs". File logs, exports and debug reports go there by default.

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"

namespace tovanta::logging {

inline constexpr std::string_view kFileLogName = "tovanta_orvel.log";

// Fails when neither an absolute XDG_DATA_HOME nor HOME is set. Creates nothing.
Result<std::filesystem::path> app_log_dir(const platform::Environment& environment, std::string_view app_identifier);

// app_log_dir, created with all missing parents, with the texts "Failed to get log directory: {}" and
// "Failed to create log directory: {}".
Result<std::filesystem::path> ensure_app_log_dir(const platform::Environment& environment,
                                                 std::string_view app_identifier);

}  // namespace tovanta::logging
