#include "autoconnect/watcher_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/json.h"
#include "core/text.h"

namespace tovanta::autoconnect {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_variable(const platform::Environment& environment, const char* name) {
  auto value = environment.get(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

fs::path temp_dir(const platform::Environment& environment) {
  if (auto runtime = absolute_variable(environment, "XDG_RUNTIME_DIR")) return *runtime;
  if (auto tmp = absolute_variable(environment, "TMPDIR")) return *tmp;
  return "/tmp";
}

Result<std::string> read_whole_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(text::os_error_text(errno));
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return fail(text::os_error_text(error));
  return text;
}

}  // namespace

fs::path watcher_data_dir(const WatcherFiles& files) {
  const auto& environment = *files.environment;
  if (auto data = absolute_variable(environment, "XDG_DATA_HOME")) return *data / kWatcherDataFolder;
  if (auto home = absolute_variable(environment, "HOME")) return *home / ".local/share" / kWatcherDataFolder;
  return temp_dir(environment) / kWatcherDataFolder;
}

fs::path watcher_config_path(const WatcherFiles& files) { return watcher_data_dir(files) / kWatcherConfigFile; }
fs::path pending_room_path(const WatcherFiles& files) { return watcher_data_dir(files) / kPendingRoomFile; }
fs::path watcher_log_path(const WatcherFiles& files) { return watcher_data_dir(files) / kWatcherLogFile; }

std::uint64_t now_unix_ms(const WatcherFiles& files) {
  const auto ms = files.clock->unix_time_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Status create_private_dir(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  fs::create_directories(folder.parent_path(), error);
  if (error) return fail(text::os_error_text(error.value()));
  fs::create_directory(folder, error);
  if (error) return fail(text::os_error_text(error.value()));
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  return {};
}

void append_watcher_log(const WatcherFiles& files, std::string_view message) {
  (void)create_private_dir(watcher_data_dir(files));
  const auto path = watcher_log_path(files);
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (!error && size > kWatcherLogLimit) {
    if (std::FILE* restarted = std::fopen(path.c_str(), "wb")) {
      const std::string line = fmt::format("[{}] log rotated\n", now_unix_ms(files));
      std::fwrite(line.data(), 1, line.size(), restarted);
      std::fclose(restarted);
    }
  }
  const std::string line = fmt::format("[{}] {}\n", now_unix_ms(files), message);
  if (std::FILE* log = std::fopen(path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), log);  // one buffered write: the line goes out whole at fclose
    std::fclose(log);
  }
}

std::string default_account_kind() { return "student"; }

Result<WatcherConfig> parse_watcher_config(std::string_view text) {
  auto parsed = parse_json(text, DuplicateKeys::reject);
  if (!parsed) return fail(parsed.error());
  const Json& object = *parsed;
  if (!object.is_object()) return fail(json::invalid_type(object, "struct WatcherConfig"));

  WatcherConfig config;
  std::string error;
  auto take = [&](auto& target, std::string_view key) {
    using T = std::remove_reference_t<decltype(target)>;
    if (!error.empty()) return;
    auto value = json::field<T>(object, key);
    if (value) {
      target = std::move(*value);
    } else {
      error = value.error();
    }
  };
  auto take_optional = [&](std::optional<std::string>& target, std::string_view key) {
    if (!error.empty()) return;
    auto value = json::optional_field<std::string>(object, key);
    if (value) {
      target = std::move(*value);
    } else {
      error = value.error();
    }
  };
  take(config.enabled, "enabled");
  if (object.contains("accountKind")) take(config.account_kind, "accountKind");
  take(config.school_code, "schoolCode");
  take(config.grade, "grade");
  take(config.class_num, "classNum");
  take_optional(config.school_name, "schoolName");
  take_optional(config.user_name, "userName");
  take_optional(config.student_number, "studentNumber");
  take_optional(config.neis_office_code, "neisOfficeCode");
  take_optional(config.neis_school_code, "neisSchoolCode");
  take(config.session_key, "sessionKey");
  take(config.device_id, "deviceId");
  take(config.license_base_url, "licenseBaseUrl");
  take(config.proxy_base_url, "proxyBaseUrl");
  take(config.poll_interval_ms, "pollIntervalMs");
  take(config.launch_app_on_room_found, "launchAppOnRoomFound");
  if (!error.empty()) return fail(std::move(error));
  return config;
}

Result<std::optional<WatcherConfig>> read_watcher_config(const WatcherFiles& files) {
  const auto path = watcher_config_path(files);
  std::error_code missing;
  if (!fs::exists(path, missing) || missing) return std::optional<WatcherConfig>();
  auto text = read_whole_file(path);
  if (!text) return fail(fmt::format("failed to read watcher config: {}", text.error()));
  auto config = parse_watcher_config(*text);
  if (!config) return fail(fmt::format("failed to parse watcher config: {}", config.error()));
  return std::optional<WatcherConfig>(std::move(*config));
}

}  // namespace tovanta::autoconnect
