#pragma once
// Environment files: "reportenv", then ".env", each the nearest one from the working folder upward. A variable
// that is already set keeps its value, so the process environment wins over both files and "reportenv" over
// ".env".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/environment.h"

namespace tovanta::app {

// One line of an environment file: KEY=VALUE, optionally after "export ", the value plain (trimmed, a " #"
// comment cut off), in single quotes (taken as written) or in double quotes (with \n, \t, \", \\ and \$
// escapes). Blank and comment lines give an empty pair name; a line that is neither gives none.
std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line);

// Applies one file up to its first line that cannot be parsed. A missing or unreadable file does nothing.
void load_env_file(platform::Environment& environment, const std::filesystem::path& file);

// Never fails and reports nothing.
void load_env_files(platform::Environment& environment, const std::filesystem::path& working_dir);

}  // namespace tovanta::app
