/*
 * Checks, saves, reads and clears the autologin stores, one JSON file for each kind of user.
 * Payloads are parsed only to validate them; the text itself is what gets written. A commit and a
 * read depend on each other: the commit moves the old file to ".bak" before the new one takes its
 * name, and the read turns to ".bak" when the main file is absent. Clearing therefore has to
 * remove the siblings too.
 */
#include "autoconnect/autologin_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "autoconnect/watcher_files.h"
#include "config/scope_folders.h"
#include "core/json.h"
#include "core/private_file.h"
#include "core/private_folder.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace tovanta::autoconnect {

namespace fs = std::filesystem;

namespace {

// Appends to the full name instead of replacing the extension, as in "student_autologin.json.tmp".
// The sibling shares the folder, so renaming between them stays on one file system.
fs::path sibling(const fs::path& file, std::string_view suffix) {
  fs::path path = file;
  path += suffix;
  return path;
}

// lstat does not follow links, so a dangling link still counts as an entry.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the UTF-8 text has a character outside the white-space set (a bad sequence counts as one).
bool has_non_blank(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // A stray continuation byte or a sequence cut off by the end of the text counts as content.
    if (length == 0 || i + length > utf8.size()) return true;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For C2 A0 the lead leaves 0x02, and the next byte makes it 0xA0, a no-break space,
    // hence blank.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (!is_white_space(c)) return true;
    i += length;
  }
  return false;
}

// A missing key and a value that is not a string both count as blank.
bool non_blank_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && has_non_blank(it->get_ref<const std::string&>());
}

bool non_empty_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Reads errno, so call it before any other system call can overwrite the failure's code.
std::string os_text() { return text::os_error_text(errno); }

}  // namespace

std::string_view autologin_kind_name(AutologinKind kind) {
  return kind == AutologinKind::student ? "student" : "teacher";
}

std::string_view autologin_file_name(AutologinKind kind) {
  return kind == AutologinKind::student ? "student_autologin.json" : "teacher_autologin.json";
}

// An existing folder is no error here, and it is then set to 0700 as well, whatever mode it had.
Result<fs::path> autologin_store_folder(const platform::Environment& environment, std::string_view identifier) {
  const auto folders = config::app_scope_folders(environment, identifier);
  const auto found = folders.find("$APPDATA");
  if (found == folders.end()) return fail("app data dir unavailable: neither XDG_CONFIG_HOME nor HOME names a folder");
  const fs::path folder = found->second;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(fmt::format("failed to create app data dir: {}", text::os_error_text(error.value())));
  // The stores hold credentials: only the user may enter the folder.
  if (::chmod(folder.c_str(), 0700) != 0) return fail(fmt::format("failed to create app data dir: {}", os_text()));
  return folder;
}

Status check_autologin_payload(AutologinKind kind, std::string_view payload) {
  const auto name = autologin_kind_name(kind);
  const std::size_t limit = kind == AutologinKind::student ? kStudentPayloadLimit : kTeacherPayloadLimit;
  // The limit itself is still accepted. Testing the size first keeps an oversized payload away
  // from the parser.
  if (payload.size() > limit) return fail(fmt::format("{} autologin payload too large", name));
  auto parsed = parse_json(payload, DuplicateKeys::allow_last_wins);
  if (!parsed) return fail(fmt::format("invalid {} autologin json: {}", name, parsed.error()));
  if (!parsed->is_object()) return fail(fmt::format("{} autologin payload must be an object", name));
  const Json& object = *parsed;
  if (kind == AutologinKind::student) {
    // A student record needs a non-blank "schoolCode" or "SchoolName", unless "accountKind" is
    // exactly the string "special_room".
    const auto kind_it = object.find("accountKind");
    const bool special_room = kind_it != object.end() && kind_it->is_string() && *kind_it == "special_room";
    if (!special_room && !non_blank_text(object, "schoolCode") && !non_blank_text(object, "SchoolName"))
      return fail("student autologin identity missing");
    return {};
  }
  if (!non_empty_text(object, "accessToken")) return fail("teacher autologin accessToken missing");
  if (!non_empty_text(object, "refreshToken")) return fail("teacher autologin refreshToken missing");
  return {};
}

// Writes and syncs the new copy first, so the existing store is not touched until a complete
// replacement is on disk. Two renames follow, and the backup is deleted only after the second
// succeeds.
Status commit_autologin_store(const fs::path& file, std::string_view payload, const AutologinFileCalls& calls) {
  const fs::path temp = sibling(file, ".tmp");
  const fs::path backup = sibling(file, ".bak");
  {
    // Made anew, never reused: a leftover (or a link planted in its place) is removed, and the file is 0600.
    ::unlink(temp.c_str());
    // O_EXCL refuses an existing name, which is why the unlink comes first.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(fmt::format("failed to create autologin store: {}", os_text()));
    // The umask can strip bits from the mode given to open; this sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) return fail(fmt::format("failed to create autologin store: {}", os_text()));
    if (auto written = write_all(fd.get(), payload); !written)
      return fail(fmt::format("failed to write autologin store: {}", written.error()));
    // Without the sync, a crash after the rename could leave the store's name on incomplete data.
    if (::fsync(fd.get()) != 0) return fail(fmt::format("failed to fsync autologin store: {}", os_text()));
  }
  // With no main file, an existing ".bak" is left alone: it may be the last whole copy from an
  // interrupted commit, and it must survive until the new file is in place.
  if (entry_exists(file)) {
    if (entry_exists(backup) && ::unlink(backup.c_str()) != 0)
      return fail(fmt::format("failed to clear autologin backup: {}", os_text()));
    if (calls.rename(file.c_str(), backup.c_str()) != 0)
      return fail(fmt::format("failed to backup autologin store: {}", os_text()));
  }
  if (calls.rename(temp.c_str(), file.c_str()) != 0) {
    // Saved now because the recovery calls below can change errno.
    const std::string cause = os_text();
    // Puts the previous store back. If this rename fails too, the copy stays in ".bak", where
    // read_autologin_store finds it.
    if (entry_exists(backup)) (void)calls.rename(backup.c_str(), file.c_str());
    ::unlink(temp.c_str());
    (void)sync_folder(file.parent_path());
    return fail(fmt::format("failed to commit autologin store: {}", cause));
  }
  ::unlink(backup.c_str());
  (void)sync_folder(file.parent_path());
  return {};
}

// The backup is used only when the main file is absent. A main file that cannot be read is an
// error, and a blank one gives none, without a look at ".bak".
Result<std::optional<std::string>> read_autologin_store(const fs::path& file) {
  const fs::path backup = sibling(file, ".bak");
  std::string text;
  if (entry_exists(file)) {
    auto read = read_utf8_file(file);
    if (!read) return fail(fmt::format("failed to read autologin store: {}", read.error()));
    text = std::move(*read);
  } else if (entry_exists(backup)) {
    auto read = read_utf8_file(backup);
    if (!read) return fail(fmt::format("failed to read autologin backup: {}", read.error()));
    text = std::move(*read);
  } else {
    return std::optional<std::string>{};
  }
  if (!has_non_blank(text)) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(text));
}

Status clear_autologin_store(const fs::path& file) {
  // A store that is already gone counts as cleared. Any other failure returns before the siblings
  // are touched.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("failed to clear autologin store: {}", os_text()));
  ::unlink(sibling(file, ".bak").c_str());
  ::unlink(sibling(file, ".tmp").c_str());
  return {};
}

}  // namespace tovanta::autoconnect
