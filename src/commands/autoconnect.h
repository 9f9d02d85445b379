#pragma once
// The auto-connect commands: orvel_autoconnect_configure {input}, orvel_autoconnect_get_status,
// orvel_autoconnect_consume_pending_room, orvel_autoconnect_disable_completely and
// orvel_autoconnect_dev_room_found {roomCode}. Asynchronous: each runs on a worker thread and blocks it while the
// watcher files are read and written and the autostart tools run.

#include <cstdint>
#include <optional>
#include <string>

#include "autoconnect/launch_room.h"
#include "autoconnect/watcher_autostart.h"
#include "autoconnect/watcher_files.h"
#include "core/json.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

// The argument of orvel_autoconnect_configure; absent and null members are the same.
struct WatcherConfigInput {
  std::optional<std::string> account_kind;
  std::string school_code;
  std::optional<std::string> grade;
  std::optional<std::string> class_num;
  std::optional<std::string> school_name;
  std::optional<std::string> user_name;
  std::optional<std::string> student_number;
  std::optional<std::string> neis_office_code;
  std::optional<std::string> neis_school_code;
  std::string session_key;
  std::string device_id;
  std::string license_base_url;
  std::string proxy_base_url;
  std::optional<std::uint64_t> poll_interval_ms;
  std::optional<bool> launch_app_on_room_found;
  std::optional<bool> register_autostart;
  std::optional<bool> start_now;
};

inline constexpr std::uint64_t kDefaultPollIntervalMs = 5000;
inline constexpr std::uint64_t kMinPollIntervalMs = 1000;

// The stored configuration for an input: enabled, defaults applied, the poll interval at least 1000 ms.
autoconnect::WatcherConfig watcher_config_from(const WatcherConfigInput& input);

struct AutoconnectServices {
  autoconnect::AutostartServices autostart;  // its files are the watcher files
  autoconnect::SelfProcess self;
};

// The WatcherStatus reply as JSON text, or the configuration's read error.
Result<std::string> build_watcher_status(const AutoconnectServices& services);

void register_autoconnect_commands(ipc::CommandRegistry& commands, AutoconnectServices services);

}  // namespace tovanta::commands

namespace tovanta::json {

template <>
struct Reader<commands::WatcherConfigInput> {
  static Result<commands::WatcherConfigInput> read(const Json& value);
};

}  // namespace tovanta::json
