#pragma once
// Whole-text file writes for the logs, exports and reports. Each text goes to the file in one write call, so
// lines appended from several threads never interleave inside a line. Errors are the system's texts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovanta::logging {

enum class OpenMode {
  append_existing,   // append; a missing file is an error
  append_or_create,  // append; a missing file is created (its folder is not)
  replace,           // create, or empty and rewrite
};

// A file created here is 0600; an existing file keeps its mode.
Status write_file(const std::filesystem::path& path, std::string_view text, OpenMode mode);

// Whether the file's facts can be read (a folder counts too).
bool path_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The folder part of a path, absent for an empty path or a bare root.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

}  // namespace tovanta::logging
