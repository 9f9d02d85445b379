#pragma once
// Class archives: a ZIP file whose root entry "manifest.json" describes a class collection and whose other entries
// are the collection's files. Unpacking keeps a copy of the archive and writes every file entry flat into one
// folder; repackaging writes a new stored archive beside the old one and renames it into place. Both block the
// calling thread (an IPC worker) on file calls and keep no state between calls; callers never run two calls on
// the same paths at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_writer.h"
#include "core/result.h"

namespace tovanta::archive {

inline constexpr std::string_view kManifestEntry = "manifest.json";

// Copies `source_path` to `target_package_path` (through a ".tmp" sibling renamed into place), extracts every file
// entry of the source under the last segment of its name into `target_dir` (made when missing), and returns the
// text of the last root "manifest.json" entry. Directory and Unix-link entries are skipped; a name that could leave
// `target_dir` fails the import, and so does a manifest above 16 MiB ("read manifest failed: larger than 16 MiB").
Result<std::string> unpack_class_archive(const std::string& source_path, const std::string& target_dir,
                                         const std::string& target_package_path);

struct ClassArchiveSource {
  std::string local_path;
  std::string archive_entry;
};

// Writes "manifest.json" and then each source file, stored, to "{target_package_path}.tmp", flushes it to disk and
// renames it over `target_package_path`; returns the new archive's size (0 when it cannot be read). All entries
// carry the DOS time of `unix_time_ms` in UTC.
Result<std::uint64_t> repackage_class_archive(const std::vector<ClassArchiveSource>& sources,
                                              std::string_view manifest_json, const std::string& target_package_path,
                                              std::int64_t unix_time_ms, WriterLimits limits = {});

}  // namespace tovanta::archive
