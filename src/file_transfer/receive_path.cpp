/*
 * Turns a wished absolute path into a newly created file and hands back its open descriptor. The
 * path is first split as text into parent and name, then the parent is opened folder by folder,
 * and only then are names tried inside that open folder. Control stays in the attempt loop while a
 * name is taken; other errors end it. No state is kept between calls, so two callers wishing the
 * same name are kept apart by the exclusive create alone.
 */
#include "file_transfer/receive_path.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "core/text.h"

namespace tovanta::file_transfer {
namespace {

constexpr std::string_view kNoParent = "저장 경로의 상위 디렉토리를 찾을 수 없습니다";
constexpr std::string_view kBadName = "유효한 UTF-8 파일명이 아닙니다";
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The parent is rebuilt from its components, so it has single slashes and no trailing one, except
// for the root itself. The name is one non-empty component.
struct SplitPath {
  std::string parent;
  std::string name;
};

bool is_dot_component(std::string_view piece) { return piece == "." || piece == ".."; }

// Splits an absolute path into its parent folder and last component, refusing anything that could lead outside
// the parent the path names.
Result<SplitPath> split_wished_path(std::string_view wished) {
  // Empty and relative paths both stop here, so the scan below starts on a slash.
  if (!wished.starts_with('/')) return fail(std::string(kNoParent));
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start < wished.size();) {
    const std::size_t slash = wished.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? wished.size() : slash;
    // Empty pieces are dropped: "/a//b/c.txt" gives "a", "b" and "c.txt", and a trailing slash
    // does not change the last component.
    if (end > start) pieces.push_back(wished.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return fail(std::string(kNoParent));
  SplitPath split;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // A NUL byte must be refused because the pieces later reach system calls as C strings, which
    // would end at it and name another folder.
    if (is_dot_component(pieces[i]) || pieces[i].find('\0') != std::string_view::npos) {
      return fail(std::string(kNoParent));
    }
    split.parent += '/';
    split.parent += pieces[i];
  }
  // A file directly below the root, such as "/x.txt", has no parent pieces.
  if (split.parent.empty()) split.parent = "/";
  const std::string_view name = pieces.back();
  if (is_dot_component(name) || name.find('\0') != std::string_view::npos || !text::is_valid_utf8(name)) {
    return fail(std::string(kBadName));
  }
  split.name = std::string(name);
  return split;
}

// Accepts decimal digits only, without sign or spaces; empty text, another character or a value
// beyond 64 bits gives none.
std::optional<std::uint64_t> parse_u64_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps: after 1844674407370955161 a digit 5
    // still fits, a 6 does not.
    if (value > (kMaxU64 - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Opens the parent folder one component at a time from "/", creating the missing ones, and never through a
// symbolic link: a link inside the chosen folder would otherwise carry the file wherever it points.
Result<UniqueFd> open_parent_without_links(const std::string& parent) {
  UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail("파일 생성 실패: " + text::os_error_text(errno));
  for (std::size_t start = 1; start < parent.size();) {
    const std::size_t slash = std::min(parent.find('/', start), parent.size());
    const std::string piece = parent.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    // The folder is made without looking first. EEXIST also comes back for a plain file or a link,
    // which the open below then refuses.
    if (::mkdirat(folder.get(), piece.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail("디렉토리 생성 실패: " + text::os_error_text(errno));
    }
    UniqueFd next(::openat(folder.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // The error is saved because fstatat may overwrite errno. The second look tells a link apart
      // from other failures, since both can fail the open with the same error.
      const int error = errno;
      struct stat facts {};
      if (::fstatat(folder.get(), piece.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode)) {
        return fail(std::string(kNoParent));
      }
      return fail("디렉토리 생성 실패: " + text::os_error_text(error));
    }
    // The move closes the previous folder, so one descriptor is held at a time.
    folder = std::move(next);
  }
  return folder;
}

}  // namespace

Result<std::string> receive_candidate_name(std::string_view file_name, std::uint64_t attempt) {
  if (attempt == 0) return std::string(file_name);
  std::string_view stem = file_name;
  std::string_view extension;
  const std::size_t dot = file_name.rfind('.');
  // "archive.tar.gz" splits at its last dot and becomes "archive.tar (1).gz".
  if (dot != std::string_view::npos && dot != 0) {
    stem = file_name.substr(0, dot);
    extension = file_name.substr(dot);
  }
  std::string_view base = stem;
  std::uint64_t number = attempt;
  if (stem.ends_with(')')) {
    const std::size_t open = stem.rfind(" (");
    if (open != std::string_view::npos) {
      // Only pure digits between " (" and the final ")" count as a number: "a (5).txt" at attempt
      // 2 gives "a (7).txt", while "a (x).txt" at attempt 1 gives "a (x) (1).txt".
      if (const auto counted = parse_u64_digits(stem.substr(open + 2, stem.size() - 1 - (open + 2)))) {
        if (*counted > kMaxU64 - attempt) return fail("파일명 충돌 번호가 허용 범위를 초과했습니다");
        base = stem.substr(0, open);
        number = *counted + attempt;
      }
    }
  }
  return fmt::format("{} ({}){}", base, number, extension);
}

Result<CreatedReceiveFile> unique_receive_path(std::string_view wished_path) {
  auto split = split_wished_path(wished_path);
  if (!split) return fail(std::move(split.error()));

  // Every attempt is made relative to this one folder, so the folder cannot change between attempts.
  auto folder = open_parent_without_links(split->parent);
  if (!folder) return fail(std::move(folder.error()));

  for (std::uint64_t attempt = 0;; ++attempt) {
    auto candidate = receive_candidate_name(split->name, attempt);
    if (!candidate) return fail(std::move(candidate.error()));
    // O_EXCL with O_CREAT never follows a link at the name: an existing link is "exists" like any other file.
    UniqueFd file(
        ::openat(folder->get(), candidate->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file) {
      std::filesystem::path path = std::filesystem::path(split->parent) / *candidate;
      return CreatedReceiveFile{std::move(path), std::move(file), std::move(*candidate)};
    }
    // Only a taken name is worth another attempt; other errors are reported at once.
    if (errno != EEXIST) return fail("파일 생성 실패: " + text::os_error_text(errno));
    // Stops before the counter would wrap to 0 and start the same names again.
    if (attempt == kMaxU64) return fail("파일명 충돌 횟수가 허용 범위를 초과했습니다");
  }
}

}  // namespace tovanta::file_transfer
