#pragma once
// The autologin stores: the last signed-in student's session record or teacher's tokens, one small file per kind
// in the application-data folder, kept as the web interface sent them. A commit goes through "<file>.tmp" and keeps
// the previous copy as "<file>.bak" while it moves the new one in, so that F or B holds a whole copy at every
// moment. Called on the UI thread (synchronous commands); the files are shared with no other process.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"

namespace tovanta::autoconnect {

enum class AutologinKind { student, teacher };

inline constexpr std::size_t kStudentPayloadLimit = 262144;
inline constexpr std::size_t kTeacherPayloadLimit = 32768;

std::string_view autologin_kind_name(AutologinKind kind);  // "student" or "teacher"
std::string_view autologin_file_name(AutologinKind kind);  // "student_autologin.json", "teacher_autologin.json"

// "$APPDATA" for the application identifier, created with its parents and made 0700.
// "app data dir unavailable: {}" or "failed to create app data dir: {}".
Result<std::filesystem::path> autologin_store_folder(const platform::Environment& environment,
                                                     std::string_view identifier);

// The size, JSON, object and identity (student) or token (teacher) checks, with their texts.
Status check_autologin_payload(AutologinKind kind, std::string_view payload);

// The two calls a commit makes that a test can make fail; the system's by default. Each returns 0 or sets errno.
struct AutologinFileCalls {
  std::function<int(const char* from, const char* to)> rename = [](const char* from, const char* to) {
    return ::rename(from, to);
  };
};

// Writes `payload` to `file` (0600) through its ".tmp" and ".bak" siblings.
Status commit_autologin_store(const std::filesystem::path& file, std::string_view payload,
                              const AutologinFileCalls& calls = {});

// The store's text as stored, or none: no file, or a blank one; the ".bak" sibling when only it is there.
Result<std::optional<std::string>> read_autologin_store(const std::filesystem::path& file);

// Deletes the store and, ignoring failures, its ".bak" and ".tmp" siblings, so a stale backup cannot sign anyone in.
Status clear_autologin_store(const std::filesystem::path& file);

}  // namespace tovanta::autoconnect
