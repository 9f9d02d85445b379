#pragma once
// The files that the main application, the watcher helper and the watcher share in the watcher data folder
// ("Halvorn" under the user's local data folder): the watcher configuration, the pending room and the watcher log.
// Paths are computed anew at every use; writers create the folder when they need it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kWatcherDataFolder = "Halvorn";
inline constexpr std::string_view kWatcherConfigFile = "orvel-autoconnect-watcher.json";
inline constexpr std::string_view kPendingRoomFile = "orvel-autoconnect-pending-room.json";
inline constexpr std::string_view kWatcherLogFile = "orvel-autoconnect-watcher.log";
inline constexpr std::uintmax_t kWatcherLogLimit = 524288;

// Where the files are and what time it is: the folder comes from the environment ($XDG_DATA_HOME, else
// $HOME/.local/share), else from the account's home in the password database, and only when none of them is known
// from the user's private temporary folder (checked to be the user's alone, never a shared one). Times come from
// the clock.
struct WatcherFiles {
  std::shared_ptr<const platform::Environment> environment;
  std::shared_ptr<const platform::Clock> clock;
  // The account's home folder as the password database names it; none when unknown (or not asked, in tests).
  std::function<std::optional<std::filesystem::path>()> account_home{};
};

std::filesystem::path watcher_data_dir(const WatcherFiles& files);
std::filesystem::path watcher_config_path(const WatcherFiles& files);
std::filesystem::path pending_room_path(const WatcherFiles& files);
std::filesystem::path watcher_log_path(const WatcherFiles& files);

// Wall-clock milliseconds since the Unix epoch; 0 before 1970.
std::uint64_t now_unix_ms(const WatcherFiles& files);

// Appends "[<now_unix_ms>] <message>\n" to the watcher log in one write; a log above the size limit first starts
// over with a "log rotated" line. Never fails: a line that cannot be written is lost.
void append_watcher_log(const WatcherFiles& files, std::string_view message);

// Makes the watcher data folder a private folder (ensure_private_folder), made 0700 when missing; fails when what
// is there is not the user's alone.
Status ensure_watcher_data_dir(const WatcherFiles& files);

std::string default_account_kind();

struct WatcherConfig {
  bool enabled = false;
  std::string account_kind = default_account_kind();
  std::string school_code;
  std::string grade;
  std::string class_num;
  std::optional<std::string> school_name;
  std::optional<std::string> user_name;
  std::optional<std::string> student_number;
  std::optional<std::string> neis_office_code;
  std::optional<std::string> neis_school_code;
  std::string session_key;
  std::string device_id;
  std::string license_base_url;
  std::string proxy_base_url;
  std::uint64_t poll_interval_ms = 0;
  bool launch_app_on_room_found = false;
};

// Parses the configuration file's text; the JSON reader's text on failure.
Result<WatcherConfig> parse_watcher_config(std::string_view text);

// The file's form: every member in its declared order, absent texts as null, two-space indented, no line feed after
// the closing brace. Never fails: text that is not UTF-8 is written with U+FFFD in place of each bad sequence.
std::string watcher_config_pretty_json(const WatcherConfig& config);

// No configuration file gives none; "failed to read watcher config: {}" or "failed to parse watcher config: {}"
// when it is there but cannot be used.
Result<std::optional<WatcherConfig>> read_watcher_config(const WatcherFiles& files);

// Replaces the configuration file as a whole (0600, in the private folder): readers see the old file or the new
// one. "failed to create watcher config dir: {}" or "failed to write watcher config: {}".
Status write_watcher_config(const WatcherFiles& files, const WatcherConfig& config);

// The whole file as text: the system's error text, or "stream did not contain valid UTF-8". Used by the readers of
// the watcher files.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace tovanta::autoconnect
