#pragma once
// The secret store: text values under text keys in one file, "secrets.json", in the application's local data
// folder. The file is the user's alone (0600 in a 0700 folder) and is replaced whole through "secrets.json.tmp",
// flushed to disk and renamed, so a crash leaves either the old or the new contents. Values never reach a log line
// or an error text. Every window of the application reaches the same store through the secret_store_ commands.
//
// Any thread may call; calls are serialised. The file is read once, on first use; a file that cannot be parsed
// counts as empty, and the next write replaces it.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"

namespace tovanta::secrets {

inline constexpr std::string_view kSecretsFileName = "secrets.json";

// "secrets.json" in $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when $XDG_DATA_HOME is unset
// or not absolute; absent when neither is known.
std::optional<std::filesystem::path> secrets_file_path(const platform::Environment& environment,
                                                       std::string_view app_identifier);

class SecretStore {
 public:
  // Without a path every operation fails with "secret store unavailable: no data folder".
  explicit SecretStore(std::optional<std::filesystem::path> file);

  Result<std::optional<std::string>> get(const std::string& key);
  Status set(const std::string& key, const std::string& value);
  Status remove(const std::string& key);
  Status clear();

 private:
  Status load_locked();
  Status save_locked(const std::map<std::string, std::string>& values);

  std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
  bool loaded_ = false;
  std::map<std::string, std::string> values_;
};

}  // namespace tovanta::secrets
