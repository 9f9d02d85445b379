/*
 * Moves class archives between their ZIP form and loose files. Unpacking first copies the archive,
 * then opens the source again and walks its entries once: the manifest is gathered in memory and
 * the other files stream through one small buffer to disk. Repackaging goes the other way,
 * streaming the manifest and then the sources through a ZipWriter. Both build their target archive
 * under a ".tmp" name and rename it last, so two calls for one target would write to the same
 * temporary file. Errors carry a prefix that tells which step failed.
 */
#include "archive/class_archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "archive/file_io.h"
#include "archive/zip_error.h"
#include "archive/zip_reader.h"
#include "core/text.h"

namespace tovanta::archive {
namespace {

namespace fs = std::filesystem;

// One buffer of this size on the stack serves all entries of a call, so memory use does not grow
// with file sizes.
constexpr std::size_t kBlock = 8192;
// A manifest lists a class's files; anything near this size is not one, and it is held in memory whole.
constexpr std::size_t kManifestLimit = 16 << 20;

// Call it straight after the failed system call, since any later call may overwrite errno. In a
// return statement the text is built before the destructors close their descriptors.
std::string errno_text() { return text::os_error_text(errno); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies `source` to `target` through "{target}.tmp", so that a failed copy leaves nothing new behind and never a
// partial file under the target name. The copy takes the source's permission bits.
Status copy_into_place(const std::string& source, const std::string& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(errno_text());
  struct stat status {};
  // The mode comes from the open descriptor, so it belongs to the very file whose bytes are
  // copied.
  if (::fstat(in.get(), &status) != 0) return fail(errno_text());
  const std::string temporary = target + ".tmp";
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return fail(errno_text());
  // The lambda gathers each failure after the temporary file exists into one status, so the
  // cleanup below stands in one place.
  const auto copied = [&]() -> Status {
    std::array<std::uint8_t, 65536> buffer{};
    while (true) {
      auto n = read_some(in.get(), buffer);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
      if (auto ok = write_all(out.get(), std::span(buffer.data(), *n)); !ok) return ok;
    }
    // The mode given to open is cut by the umask and ignored for a file that already exists, so
    // the bits are set here. The mask drops the file type: 0100644 becomes 0644.
    if (::fchmod(out.get(), status.st_mode & 07777) != 0) return fail(errno_text());
    // A write error can first show up at close, so close must succeed before the rename publishes
    // the file.
    if (auto ok = out.close(); !ok) return ok;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno_text());
    return {};
  }();
  if (!copied) {
    out = UniqueFd();
    ::unlink(temporary.c_str());
  }
  return copied;
}

// The part of an entry name after its last "/" or "\".
std::string_view file_name_of(std::string_view name) {
  // "media/a.png" and "media\a.png" both give "a.png"; "media/" gives an empty name, which the
  // check below refuses.
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A file name that stays inside the target folder on every system: not empty, not "." or "..", no drive prefix.
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // "C:x" is refused, because a letter and a colon select a drive on Windows; "1:x" passes.
  const bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

// Gathers the manifest until a read returns zero. The caller adds the "read manifest failed"
// prefix to the errors.
Result<std::string> read_manifest(EntryReader& entry, std::span<std::uint8_t> buffer) {
  const auto too_large = [] { return fail(fmt::format("larger than {} MiB", kManifestLimit >> 20)); };
  // The declared size refuses at once; the count below holds whatever the header claims.
  if (entry.info().size > kManifestLimit) return too_large();
  std::string text;
  while (true) {
    auto n = entry.read(buffer);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    // Checked before the append, so the text never grows past 16777216 bytes, even for an entry
    // whose header declares less than it unpacks to.
    if (text.size() + *n > kManifestLimit) return too_large();
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// Leaves `out` open: the caller closes it and counts a failed close as a failed extraction.
Status extract_to(EntryReader& entry, int out, std::span<std::uint8_t> buffer) {
  while (true) {
    auto n = entry.read(buffer);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return {};
    if (auto ok = write_all(out, buffer.first(*n)); !ok) return ok;
  }
}

}  // namespace

// Nothing is rolled back: a failure after the copy leaves the copy and the files extracted so far
// in place.
Result<std::string> unpack_class_archive(const std::string& source_path, const std::string& target_dir,
                                         const std::string& target_package_path) {
  if (auto copied = copy_into_place(source_path, target_package_path); !copied)
    return fail("copy failed: " + copied.error());

  UniqueFd source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return fail("open zip failed: " + errno_text());
  auto reader = ZipReader::open(source.get());
  if (!reader) return fail("read zip failed: " + reader.error());

  struct stat status {};
  // The error_code overload reports a failure instead of throwing, and missing parent folders are
  // made too.
  if (::stat(target_dir.c_str(), &status) != 0) {
    std::error_code error;
    fs::create_directories(target_dir, error);
    if (error) return fail("mkdir failed: " + text::os_error_text(error.value()));
  }
  if (reader->size() == 0) return fail("manifest.json missing in classpack");

  std::array<std::uint8_t, kBlock> buffer{};
  std::optional<std::string> manifest;
  // Entries are handled in index order. As folders are dropped, "a/x.png" and "b/x.png" both go to
  // "x.png", and the later one replaces the content of the earlier.
  for (std::size_t i = 0; i < reader->size(); ++i) {
    auto entry = reader->entry(i);
    if (!entry) return fail(fmt::format("zip entry {} failed: {}", i, entry.error()));
    const EntryInfo& info = entry->info();
    if (info.is_directory() || info.is_symlink()) continue;
    // The whole name is compared, so "sub/manifest.json" is extracted like any other file. With
    // several root manifests the last one wins.
    if (info.name == kManifestEntry) {
      auto text = read_manifest(*entry, buffer);
      if (!text) return fail("read manifest failed: " + text.error());
      manifest = std::move(*text);
      continue;
    }
    const std::string name(file_name_of(info.name));
    // The NUL check covers the full name, because open stops at the first NUL and would create a
    // file under a shortened name.
    if (!is_safe_file_name(name) || info.name.find('\0') != std::string::npos)
      return fail(fmt::format("create {} failed: {}", name, invalid_archive("unsafe entry name")));
    // O_NOFOLLOW: a link placed in the folder is replaced by nothing and followed nowhere.
    const std::string path = (fs::path(target_dir) / name).string();
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return fail(fmt::format("create {} failed: {}", name, errno_text()));
    auto extracted = extract_to(*entry, out.get(), buffer);
    if (extracted) extracted = out.close();
    if (!extracted) return fail(fmt::format("extract {} failed: {}", name, extracted.error()));
  }
  // The manifest may stand anywhere in the archive, so its absence is known only after the last
  // entry.
  if (!manifest) return fail("manifest.json missing in classpack");
  return std::move(*manifest);
}

// Entries follow the order of `sources`, after the manifest. Until the rename the old archive is
// untouched, so any earlier failure leaves it as it was.
Result<std::uint64_t> repackage_class_archive(const std::vector<ClassArchiveSource>& sources,
                                              std::string_view manifest_json, const std::string& target_package_path,
                                              std::int64_t unix_time_ms, WriterLimits limits) {
  const std::string temporary = target_package_path + ".tmp";
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return fail("create tmp failed: " + errno_text());
  // The writer gets the bare descriptor while `out` keeps ownership, so `out` must stay open until
  // finish has returned.
  ZipWriter writer(out.get(), unix_time_ms, limits);

  if (auto ok = writer.start_entry(kManifestEntry); !ok) return fail("start manifest failed: " + ok.error());
  if (auto ok = writer.write(as_bytes(manifest_json)); !ok) return fail("write manifest failed: " + ok.error());

  std::array<std::uint8_t, kBlock> buffer{};
  for (const auto& source : sources) {
    if (auto ok = writer.start_entry(source.archive_entry); !ok)
      return fail(fmt::format("start {} failed: {}", source.archive_entry, ok.error()));
    UniqueFd in(::open(source.local_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(fmt::format("open {} failed: {}", source.local_path, errno_text()));
    while (true) {
      auto n = read_some(in.get(), buffer);
      // Joins read and write failures into one status; `*n` is touched only while that status is
      // good.
      Status copied = n ? Status{} : Status(fail(n.error()));
      if (copied && *n == 0) break;
      if (copied) copied = writer.write(std::span(buffer.data(), *n));
      if (!copied) return fail(fmt::format("copy {} failed: {}", source.archive_entry, copied.error()));
    }
  }

  // A ZIP file ends with its central directory, so the archive must be finished before it is
  // synced and closed.
  if (auto ok = writer.finish(); !ok) return fail("finish zip failed: " + ok.error());
  // On disk before the rename, so that the name never points at an archive that a crash could leave partial.
  if (::fsync(out.get()) != 0) return fail("finish zip failed: " + errno_text());
  if (auto ok = out.close(); !ok) return fail("finish zip failed: " + ok.error());
  // rename(2) replaces the old archive in one step: the target name always holds a whole archive.
  if (::rename(temporary.c_str(), target_package_path.c_str()) != 0) return fail("rename failed: " + errno_text());

  // The new archive is already in place here, so a failed stat gives size 0 and not an error.
  struct stat status {};
  if (::stat(target_package_path.c_str(), &status) != 0) return std::uint64_t{0};
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace tovanta::archive
