#pragma once
// Whole-file and folder operations on paths exactly as given (no normalisation, no sandbox). A failed system call
// becomes "message (os error N)" from its errno. Plain blocking calls: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::files {

using ByteVector = std::vector<std::uint8_t>;

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kSameFile = "source and destination are the same file";

// A path exists when its metadata can be read after following links; any failure counts as absent.
bool path_exists(const std::string& path);

struct FileInfo {
  std::string path;  // as given
  bool exists = false;
  bool is_file = false;
  bool is_dir = false;
  std::optional<std::uint64_t> size;      // regular files only
  std::optional<std::uint64_t> modified;  // whole seconds since 1970; none before 1970 or when absent
};

// A missing path gives a FileInfo with everything false and null; only a second metadata read that fails after the
// existence test fails.
Result<FileInfo> file_info(const std::string& path);

Result<ByteVector> read_file(const std::string& path);
// The file's bytes as a text; fails with kInvalidUtf8 when they are not UTF-8 (a byte-order mark stays).
Result<std::string> read_text(const std::string& path);

// Creates or empties the file, then writes all bytes. The parent folder is never created.
Status write_file(const std::string& path, std::string_view bytes);
// Appends to a file that exists; never creates one.
Status append_to_existing(const std::string& path, std::string_view bytes);

Status rename_path(const std::string& src, const std::string& dest);
// Copies a regular file over any existing destination, with the source's permissions; the number of bytes copied.
// Refuses (kSameFile) a destination that is the source itself, through a link or a second name.
Result<std::uint64_t> copy_file(const std::string& src, const std::string& dest);

Status remove_file(const std::string& path);
// recursive: the folder and everything in it (links are removed, not followed); else an empty folder only.
Status remove_dir(const std::string& path, bool recursive);
// recursive: the folder and every missing parent, fine when it exists; else exactly this folder.
Status create_dir(const std::string& path, bool recursive);

// The entry names in the order the file system lists them, without "." and ".."; names that are not UTF-8 are
// decoded lossily; entries that cannot be read are skipped.
Result<std::vector<std::string>> list_dir(const std::string& path);

}  // namespace tovanta::files
