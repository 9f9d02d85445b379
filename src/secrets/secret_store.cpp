/*
 * Keeps text secrets in memory as a map that mirrors one JSON file. Reading, setting and removing
 * load the file on first use under the mutex. Changes are made on a copy of the map, written out,
 * and only then adopted, so memory does not run ahead of the disk when a write fails. Clearing
 * skips the load and deletes the file.
 */
#include "secrets/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/log.h"
#include "core/private_file.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace tovanta::secrets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecretStoreTarget = "Tovanta::secrets";

// A relative or empty value counts as unset.
std::optional<fs::path> absolute_variable(const platform::Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  if (value && fs::path(*value).is_absolute()) return fs::path(*value);
  return std::nullopt;
}

std::string os_error(std::string_view step, int error) {
  return fmt::format("secret store {} failed: {}", step, text::os_error_text(error));
}

// The store's folder (and missing parents) 0700; an existing wider one is narrowed.
Status ensure_store_folder(const fs::path& folder) {
  if (auto made = make_folder_private(folder); !made)
    return fail(fmt::format("secret store folder failed: {}", made.error()));
  return {};
}

// Replaces `file` with `content` through a unique private sibling: written, flushed, renamed, and the folder
// flushed so that the rename itself survives a power loss.
Status replace_file(const fs::path& file, std::string_view content) {
  if (auto written = write_private_file(file, content); !written)
    return fail(fmt::format("secret store write failed: {}", written.error()));
  return {};
}

// Tells a missing file (an empty optional) from an empty one (an empty string); other errors are
// failures.
Result<std::optional<std::string>> read_file(const fs::path& file) {
  // Never read through a link planted at the name.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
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

// The caller holds mutex_. A failure leaves loaded_ false, so the next call tries again. Since
// loaded_ becomes true only once file_ is known to exist, save_locked may dereference file_ after
// a successful load.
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
        // Entries that are not strings are left out of the map, and so vanish from the file at the
        // next write.
        if (value.is_string()) values_[key] = value.get<std::string>();
      }
    } else {
      log::warn(kSecretStoreTarget, "[SecretStore] {} is not a JSON object; starting empty", kSecretsFileName);
    }
  }
  loaded_ = true;
  return {};
}

// The caller holds mutex_ and has loaded successfully. Takes the map as an argument because
// values_ still holds the old contents at this point.
Status SecretStore::save_locked(const std::map<std::string, std::string>& values) {
  if (auto folder = ensure_store_folder(file_->parent_path()); !folder) return folder;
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
  // A file that exists but cannot be read stops the call here, so it is not replaced by a map that
  // lacks its entries.
  if (auto loaded = load_locked(); !loaded) return loaded;
  // If saving fails, only this copy is dropped and values_ still matches what was loaded or last
  // saved.
  auto next = values_;
  next[key] = value;
  if (auto saved = save_locked(next); !saved) return saved;
  values_ = std::move(next);
  return {};
}

Status SecretStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return loaded;
  // Removing an absent key succeeds without rewriting the file.
  if (!values_.contains(key)) return {};
  auto next = values_;
  next.erase(key);
  if (auto saved = save_locked(next); !saved) return saved;
  values_ = std::move(next);
  return {};
}

// Does not load first, so it also works when the file cannot be read. A file that is already
// missing counts as cleared.
Status SecretStore::clear() {
  std::lock_guard lock(mutex_);
  if (!file_) return fail("secret store unavailable: no data folder");
  // On failure the map stays untouched, since the file may still hold the values.
  if (::unlink(file_->c_str()) != 0 && errno != ENOENT) return fail(os_error("clear", errno));
  // A temporary file an earlier version left behind after an interrupted write holds secrets too.
  ::unlink((file_->string() + ".tmp").c_str());
  values_.clear();
  // The empty map now matches the missing file, so later calls need not read it.
  loaded_ = true;
  return {};
}

}  // namespace tovanta::secrets
