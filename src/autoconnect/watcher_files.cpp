/*
 * Finds the watcher data folder and reads and writes the configuration and the log in it. Paths
 * come from the environment, then the account's home, then a private temporary folder, and are
 * worked out again at each call, so a changed environment takes effect at once. Writers go through
 * ensure_watcher_data_dir before they touch a file, while readers leave the folder as it is. Log
 * trouble is swallowed, whereas configuration trouble is returned as text for the caller to
 * report.
 */
#include "autoconnect/watcher_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/json.h"
#include "core/private_file.h"
#include "core/private_folder.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace tovanta::autoconnect {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_variable(const platform::Environment& environment, const char* name) {
  auto value = environment.get(name);
  // A relative value counts as unset, since it would make the folder depend on the current
  // directory. The empty test must come before front(), which needs at least one character.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

// The user's data folder; none when neither the environment nor the password database names one.
std::optional<fs::path> data_home(const WatcherFiles& files) {
  // The order decides the folder: XDG_DATA_HOME=/data gives /data, and without it HOME=/home/a
  // gives /home/a/.local/share.
  if (auto data = absolute_variable(*files.environment, "XDG_DATA_HOME")) return *data;
  if (auto home = absolute_variable(*files.environment, "HOME")) return *home / ".local/share";
  // account_home may be an empty function, and calling one would throw.
  if (files.account_home) {
    if (auto home = files.account_home(); home && home->is_absolute()) return *home / ".local/share";
  }
  return std::nullopt;
}

// Reads the watcher's environment for the private temporary folder.
EnvironmentVariable variable_of(const platform::Environment& environment) {
  // The returned function refers to the environment without owning it, so it must not outlive it;
  // the callers here pass it on within a single call.
  return [&environment](const std::string& name) { return environment.get(name); };
}

}  // namespace

Result<std::string> read_utf8_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(text::os_error_text(errno));
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // fread returns 0 both at the end and on an error, so ferror tells them apart. It and errno are
  // taken before fclose, which may change errno.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return fail(text::os_error_text(error));
  // Checked on the whole text rather than on each buffer, because a character may straddle a
  // 4096-byte boundary.
  if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

namespace {

// One write of `line` to the log, created 0600 (it names rooms and hosts); `mode` is O_APPEND or O_TRUNC.
void write_log_text(const fs::path& path, std::string_view line, int mode) {
  // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, so no other file is
  // written through it. O_CLOEXEC keeps the descriptor out of programs started later.
  UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | mode, 0600));
  if (!log) return;
  while (!line.empty()) {
    const ssize_t written = ::write(log.get(), line.data(), line.size());
    // A write interrupted by a signal is tried again, and a short one goes on with the rest of the
    // line; other failures drop what remains.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

fs::path watcher_data_dir(const WatcherFiles& files) {
  // Without a data folder the files live in the user's private temporary folder, never in a shared one.
  if (auto data = data_home(files)) return *data / kWatcherDataFolder;
  return private_temp_path(variable_of(*files.environment)) / kWatcherDataFolder;
}

fs::path watcher_config_path(const WatcherFiles& files) { return watcher_data_dir(files) / kWatcherConfigFile; }
fs::path pending_room_path(const WatcherFiles& files) { return watcher_data_dir(files) / kPendingRoomFile; }
fs::path watcher_log_path(const WatcherFiles& files) { return watcher_data_dir(files) / kWatcherLogFile; }

std::uint64_t now_unix_ms(const WatcherFiles& files) {
  const auto ms = files.clock->unix_time_ms();
  // A clock set before 1970 gives 0, as the cast would otherwise turn -1 into an enormous time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Status ensure_watcher_data_dir(const WatcherFiles& files) {
  // In the temporary folder, the folder holding ours must be private too, or its owner could swap ours.
  if (!data_home(files)) {
    if (auto temp = private_temp_folder(variable_of(*files.environment)); !temp) return fail(temp.error());
  }
  return ensure_private_folder(watcher_data_dir(files));
}

void append_watcher_log(const WatcherFiles& files, std::string_view message) {
  if (!ensure_watcher_data_dir(files)) return;
  const auto path = watcher_log_path(files);
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // A missing log sets error and skips this step. A log of exactly 524288 bytes stays, and one
  // byte more makes it start over.
  if (!error && size > kWatcherLogLimit) {
    // Truncating leaves the "log rotated" line as the first one, and the append below then adds
    // the message as the second.
    write_log_text(path, fmt::format("[{}] log rotated\n", now_unix_ms(files)), O_TRUNC);
  }
  write_log_text(path, fmt::format("[{}] {}\n", now_unix_ms(files), message), O_APPEND);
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
    // Once a member has failed, the later calls do nothing, so the error reported is that of the
    // first bad member in the order of the calls below.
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
  // A file without accountKind keeps the default "student"; one that has the key must hold a
  // usable value.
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
  // None is not an error: it tells callers that there is no configuration. A check that itself
  // fails is treated the same way.
  if (!fs::exists(path, missing) || missing) return std::optional<WatcherConfig>();
  auto text = read_utf8_file(path);
  if (!text) return fail(fmt::format("failed to read watcher config: {}", text.error()));
  auto config = parse_watcher_config(*text);
  if (!config) return fail(fmt::format("failed to parse watcher config: {}", config.error()));
  return std::optional<WatcherConfig>(std::move(*config));
}

std::string watcher_config_pretty_json(const WatcherConfig& config) {
  // The ordered object keeps its keys as inserted, so the order of these assignments is the order
  // in the file. The key names must match those in parse_watcher_config, or a written file would
  // not read back.
  OrderedJson out = OrderedJson::object();
  out["enabled"] = config.enabled;
  out["accountKind"] = config.account_kind;
  out["schoolCode"] = config.school_code;
  out["grade"] = config.grade;
  out["classNum"] = config.class_num;
  out["schoolName"] = value_or_null(config.school_name);
  out["userName"] = value_or_null(config.user_name);
  out["studentNumber"] = value_or_null(config.student_number);
  out["neisOfficeCode"] = value_or_null(config.neis_office_code);
  out["neisSchoolCode"] = value_or_null(config.neis_school_code);
  out["sessionKey"] = config.session_key;
  out["deviceId"] = config.device_id;
  out["licenseBaseUrl"] = config.license_base_url;
  out["proxyBaseUrl"] = config.proxy_base_url;
  out["pollIntervalMs"] = config.poll_interval_ms;
  out["launchAppOnRoomFound"] = config.launch_app_on_room_found;
  return json_text(out, 2);
}

Status write_watcher_config(const WatcherFiles& files, const WatcherConfig& config) {
  // The session key is a credential: the folder is the user's alone and the file replaced whole, so a failed
  // write leaves the previous configuration, not a torn one that loses a refreshed key.
  if (auto made = ensure_watcher_data_dir(files); !made) {
    return fail(fmt::format("failed to create watcher config dir: {}", made.error()));
  }
  if (auto written = write_private_file(watcher_config_path(files), watcher_config_pretty_json(config)); !written) {
    return fail(fmt::format("failed to write watcher config: {}", written.error()));
  }
  return {};
}

}  // namespace tovanta::autoconnect
