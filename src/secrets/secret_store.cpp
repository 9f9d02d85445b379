#include "secrets/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace tovanta::secrets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Tovanta::secrets";

std::optional<fs::path> absolute_variable(const platform::Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  if (value && fs::path(*value).is_absolute()) return fs::path(*value);
  return std::nullopt;
}

std::string os_error(std::string_view step, int error) {
  return fmt::format("secret store {} failed: {}", step, text::os_error_text(error));
}

// Creates the folder and its missing parents (new folders 0700), and takes group and other access away from the
// store's own folder when it already existed.
Status ensure_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return fail(os_error("folder", ENOTDIR));
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(os_error("folder", errno));
    return {};
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    struct stat parent {};
    if (::stat(folder.parent_path().c_str(), &parent) != 0) {
      if (auto made = ensure_private_folder(folder.parent_path()); !made) return made;
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("folder", errno));
  return {};
}

Status write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Replaces `file` with `content` through "<file>.tmp": written, flushed, renamed, and the folder flushed so that
// the rename itself survives a power loss.
Status replace_file(const fs::path& file, std::string_view content) {
  const fs::path temporary = fs::path(file.string() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error("write", errno));
  // A stale temporary file of another mode is reused by open(); its mode is set again here.
  Status status = {};
  if (::fchmod(fd, 0600) != 0) {
    status = fail(os_error("write", errno));
  } else {
    status = write_all(fd, content);
  }
  if (status && ::fsync(fd) != 0) status = fail(os_error("flush", errno));
  if (::close(fd) != 0 && status) status = fail(os_error("write", errno));
  if (status && ::rename(temporary.c_str(), file.c_str()) != 0) status = fail(os_error("rename", errno));
  if (!status) {
    ::unlink(temporary.c_str());
    return status;
  }
  if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::optional<std::string>> read_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error("read", errno));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(os_error("read", error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

}  // namespace

std::optional<fs::path> secrets_file_path(const platform::Environment& environment, std::string_view app_identifier) {
  std::optional<fs::path> data = absolute_variable(environment, "XDG_DATA_HOME");
  if (!data) {
    if (auto home = absolute_variable(environment, "HOME")) data = *home / ".local" / "share";
  }
  if (!data) return std::nullopt;
  return *data / std::string(app_identifier) / std::string(kSecretsFileName);
}

SecretStore::SecretStore(std::optional<fs::path> file) : file_(std::move(file)) {}

Status SecretStore::load_locked() {
  if (loaded_) return {};
  if (!file_) return fail("secret store unavailable: no data folder");
  auto content = read_file(*file_);
  if (!content) return fail(content.error());
  values_.clear();
  if (*content) {
    // Only the file's shape is reported: its contents are secrets.
    const auto parsed = nlohmann::json::parse(**content, nullptr, false);
    if (parsed.is_object()) {
      for (const auto& [key, value] : parsed.items()) {
        if (value.is_string()) values_[key] = value.get<std::string>();
      }
    } else {
      log::warn(kTarget, "[SecretStore] {} is not a JSON object; starting empty", kSecretsFileName);
    }
  }
  loaded_ = true;
  return {};
}

Status SecretStore::save_locked(const std::map<std::string, std::string>& values) {
  if (auto folder = ensure_private_folder(file_->parent_path()); !folder) return folder;
  const nlohmann::json document(values);
  return replace_file(*file_, json_text(document));
}

Result<std::optional<std::string>> SecretStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return fail(loaded.error());
  const auto found = values_.find(key);
  if (found == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Status SecretStore::set(const std::string& key, const std::string& value) {
  if (key.empty()) return fail("secret store: the key is empty");
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return loaded;
  auto next = values_;
  next[key] = value;
  if (auto saved = save_locked(next); !saved) return saved;
  values_ = std::move(next);
  return {};
}

Status SecretStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return loaded;
  if (!values_.contains(key)) return {};
  auto next = values_;
  next.erase(key);
  if (auto saved = save_locked(next); !saved) return saved;
  values_ = std::move(next);
  return {};
}

Status SecretStore::clear() {
  std::lock_guard lock(mutex_);
  if (!file_) return fail("secret store unavailable: no data folder");
  if (::unlink(file_->c_str()) != 0 && errno != ENOENT) return fail(os_error("clear", errno));
  // A temporary file left by an interrupted write holds secrets too.
  ::unlink((file_->string() + ".tmp").c_str());
  values_.clear();
  loaded_ = true;
  return {};
}

}  // namespace tovanta::secrets
