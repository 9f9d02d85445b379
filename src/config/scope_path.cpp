/*
 * Turns a path named by a page into the location it leads to, so that scope patterns are matched
 * against real folders. The walk takes one piece at a time from a queue and puts a link's target
 * back at its front; checked_form builds on that walk and can leave the last piece unfollowed.
 */
#include "config/scope_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <filesystem>

namespace tovanta::config {
namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

bool under_proc(std::string_view path) { return path == "/proc" || path.starts_with("/proc/"); }

// Target pieces go before the ones still waiting, in their own order: a link to "x/y" met with "z"
// left over gives "x", "y", "z".
void push_front_pieces(std::deque<std::string>& pieces, const std::filesystem::path& path) {
  std::deque<std::string> front;
  for (const auto& piece : path.relative_path()) {
    if (!piece.empty()) front.push_back(piece.string());
  }
  pieces.insert(pieces.begin(), front.begin(), front.end());
}

std::optional<std::string> readlink_text(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target short without an error, so a completely filled buffer is treated
  // as a failure.
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace

std::optional<std::string> resolve_scope_path(std::string_view raw) {
  if (raw.empty() || raw.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path spelt{std::string(raw)};
  if (!spelt.is_absolute()) return std::nullopt;

  std::deque<std::string> pieces;
  // ".." steps back from where the links led, as the kernel's lookup does, not from the spelling.
  push_front_pieces(pieces, spelt);
  std::filesystem::path current = "/";
  int links = 0;
  bool exists = true;
  while (!pieces.empty()) {
    std::string piece = std::move(pieces.front());
    pieces.pop_front();
    if (piece == ".") continue;
    if (piece == "..") {
      // The parent of "/" is "/", so surplus ".." pieces stay at the root.
      current = current.parent_path();
      continue;
    }
    std::filesystem::path next = current / piece;
    // Tested at each step and before the lstat, so a link that leads into /proc is refused just
    // like a path spelt that way.
    if (under_proc(next.generic_string())) return std::nullopt;
    struct stat facts {};
    if (exists && ::lstat(next.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode)) {
      const auto target = readlink_text(next.string());
      // The count also ends link cycles, which would otherwise refill the queue forever.
      if (!target || target->empty() || ++links > kMaxLinks) return std::nullopt;
      const std::filesystem::path target_path{*target};
      // A relative target continues from the link's own folder, which current still is: "/a/l"
      // pointing to "../b" gives "/b".
      if (target_path.is_absolute()) current = "/";
      push_front_pieces(pieces, target_path);
      continue;
    }
    // Below a missing folder nothing can be a link yet.
    if (exists && ::lstat(next.c_str(), &facts) != 0) exists = false;
    current = std::move(next);
  }
  std::string resolved = current.lexically_normal().generic_string();
  while (resolved.size() > 1 && resolved.ends_with('/')) resolved.pop_back();
  if (under_proc(resolved)) return std::nullopt;
  return resolved;
}

std::string checked_form(const std::string& path, LastComponent last) {
  if (last == LastComponent::follow) return resolve_scope_path(path).value_or(path);
  const std::filesystem::path spelt(path);
  // A path with a trailing slash has no last name to set apart, so all of it is resolved.
  if (!spelt.has_filename() || spelt.parent_path() == spelt) return resolve_scope_path(path).value_or(path);
  auto folder = resolve_scope_path(spelt.parent_path().generic_string());
  if (!folder) return path;
  return (std::filesystem::path(*folder) / spelt.filename()).generic_string();
}

bool holds(std::string_view folder, std::string_view inner) {
  // The root already ends in the slash that the general test looks for after the folder. There,
  // "/a" holds "/a/b" but neither "/ab" nor "/a" itself.
  if (folder == "/") return inner.size() > 1;
  return inner.size() > folder.size() + 1 && inner.starts_with(folder) && inner[folder.size()] == '/';
}

}  // namespace tovanta::config
