/*
 * Looks up a user's home, desktop, documents, download and temporary folders from environment
 * variables and the user-dirs.dirs file, and separately reads the home folder from the password
 * database. A desktop, documents or download lookup needs an absolute HOME first, then finds the
 * configuration folder, then the line with the wanted key, whose value is unquoted and expanded.
 * Nothing is cached, so a change of the environment or the file shows at the next call. Unset,
 * relative or malformed values end as absent, except that the temporary folder falls back to /tmp.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/user_folders.h"

namespace tovanta::platform {
namespace {

namespace fs = std::filesystem;

// An unset, empty or relative value is reported as absent, so callers have a single fallback case.
std::optional<fs::path> absolute_variable(const Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  if (!value || !value->starts_with('/')) return std::nullopt;
  return fs::path(*value);
}

// One line of user-dirs.dirs: KEY="$HOME/Folder" or KEY="/absolute/folder", with backslash escapes.
std::optional<fs::path> user_dir_value(std::string_view value, const fs::path& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The character after a backslash is taken literally; a backslash at the very end stays as it
    // is.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped += value[i];
  }
  if (unescaped.starts_with("$HOME")) {
    std::string rest = unescaped.substr(5);
    // $HOME must be a whole path component: "$HOMEWORK/a" is refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (rest.starts_with('/')) rest.erase(0, 1);
    // "$HOME/" alone is how the user turns a folder off.
    if (rest.empty()) return std::nullopt;
    // The leading slashes had to go, because appending an absolute path with operator/ would
    // discard home.
    return home / rest;
  }
  if (unescaped.starts_with('/')) return fs::path(unescaped);
  return std::nullopt;
}

class XdgUserFolders final : public UserFolders {
 public:
  explicit XdgUserFolders(std::shared_ptr<const Environment> environment) : environment_(std::move(environment)) {}

  std::optional<fs::path> home() const override { return absolute_variable(*environment_, "HOME"); }
  std::optional<fs::path> desktop() const override { return user_dir("XDG_DESKTOP_DIR"); }
  std::optional<fs::path> documents() const override { return user_dir("XDG_DOCUMENTS_DIR"); }
  std::optional<fs::path> downloads() const override { return user_dir("XDG_DOWNLOAD_DIR"); }

  fs::path temp() const override {
    if (auto tmp = absolute_variable(*environment_, "TMPDIR")) return *tmp;
    return "/tmp";
  }

 private:
  std::optional<fs::path> user_dir(std::string_view key) const {
    auto home_dir = home();
    if (!home_dir) return std::nullopt;
    auto config = absolute_variable(*environment_, "XDG_CONFIG_HOME").value_or(*home_dir / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    // If the file cannot be opened the loop body does not run and the folder is absent.
    for (std::string line; in && std::getline(in, line);) {
      const auto equals = line.find('=');
      if (line.starts_with('#') || equals == std::string::npos || std::string_view(line).substr(0, equals) != key) {
        continue;
      }
      // The first line with the key decides, even when its value is rejected.
      return user_dir_value(std::string_view(line).substr(equals + 1), *home_dir);
    }
    return std::nullopt;
  }

  std::shared_ptr<const Environment> environment_;
};

}  // namespace

std::unique_ptr<UserFolders> make_user_folders(std::shared_ptr<const Environment> environment) {
  return std::make_unique<XdgUserFolders>(std::move(environment));
}

std::optional<fs::path> account_home_dir() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry is no error for getpwuid_r: it returns 0 and leaves found null. The strings of
  // the entry live in buffer, so the result is copied into a path before returning.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return fs::path(found->pw_dir);
}

}  // namespace tovanta::platform
