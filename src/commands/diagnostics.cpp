#include "commands/diagnostics.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/text.h"
#include "logging/debug_report.h"
#include "logging/file_io.h"
#include "logging/log_locations.h"
#include "logging/log_queries.h"
#include "logging/logging_state.h"
#include "logging/session_log.h"
#include "logging/timestamp.h"

namespace tovanta::commands {
namespace {

namespace fs = std::filesystem;
using logging::LoggingState;

std::string lossy(const fs::path& path) { return text::utf8_lossy(path.string()); }

Json log_path_info(LoggingState& state) {
  const auto path = logging::session_log_info(state.session_log());
  const platform::Environment& env = *state.session_log().sources().environment;
  const std::string file = path ? lossy(*path) : std::string();
  const std::string folder = path ? lossy(logging::parent_folder(*path).value_or(fs::path())) : std::string();
  return Json{{"agent_log_env_enabled", logging::agent_log_env_enabled(env)},
              {"auto_logging_enabled", true},
              {"date", logging::log_timestamp_now(state.clock()).substr(0, 10)},
              {"log_directory", folder},
              {"session_log_active", path.has_value()},
              {"session_log_auto_create_enabled", logging::session_log_auto_create_enabled(env)},
              {"session_log_file", file},
              {"session_log_preexisting", path && logging::path_exists(*path)},
              {"today_log_file", file}};
}

// Seconds since 1970 of the file's last change; 0 when unknown or earlier.
std::uint64_t modified_seconds(const fs::path& path) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) return 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::to_sys(written).time_since_epoch());
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

Json log_file_list(LoggingState& state) {
  Json list = Json::array();
  const auto path = logging::session_log_info(state.session_log());
  if (!path) return list;
  std::error_code error;
  const auto size = fs::file_size(*path, error);
  list.push_back(Json{{"modified", error ? 0 : modified_seconds(*path)},
                      {"name", lossy(path->filename())},
                      {"path", lossy(*path)},
                      {"size_bytes", error ? 0 : static_cast<std::uint64_t>(size)}});
  return list;
}

// The file that logging_get_log_path reports as the session log. Without an active session log, the default
// place: the file named by TOVANTA_ORVEL_LOG_FILE, else "orvel.log" in the workspace root.
fs::path readable_log_file(LoggingState& state) {
  if (auto path = logging::session_log_info(state.session_log())) return *path;
  const auto& sources = state.session_log().sources();
  if (auto named = sources.environment->get(std::string(logging::kSessionLogFileVariable))) return fs::path(*named);
  return logging::resolve_workspace_root(sources) / logging::kSessionLogFileName;
}

Result<std::string> read_log_file(LoggingState& state) {
  const fs::path path = readable_log_file(state);
  if (!logging::path_exists(path)) return fail("Log file not found: " + path.string());
  auto text = logging::read_utf8_file(path);
  if (!text) return fail("Failed to read log file: " + text.error());
  return text;
}

Result<std::string> save_debug_report(LoggingState& state, const LoggingServices& services,
                                      const std::optional<std::string>& path) {
  const Json report = logging::build_debug_report(state, *services.system, services.app_version);
  fs::path target;
  if (path) {
    auto admitted = admit_page_path(services.admit_paths, "logging_save_debug_report", *path);
    if (!admitted) return fail(std::move(admitted.error()));
    target = *admitted;
  } else {
    auto dir = logging::ensure_app_log_dir(*services.environment, services.app_identifier);
    if (!dir) return fail(std::move(dir.error()));
    target = *dir / logging::debug_report_file_name(logging::log_timestamp_now(state.clock()));
  }
  auto text = logging::pretty_json(report);
  if (!text) return fail("Failed to serialize report: " + text.error());
  if (auto written = logging::write_file(target, *text, logging::OpenMode::replace); !written) {
    return fail("Failed to write report file: " + written.error());
  }
  return lossy(target);
}

}  // namespace

void register_diagnostics_commands(ipc::CommandRegistry& commands, std::shared_ptr<const LoggingServices> services) {
  commands.add_sync("logging_get_log_path", ipc::params(ipc::state<LoggingState>()),
                    [](LoggingState& state) -> Result<Json> { return log_path_info(state); });
  commands.add_sync_queued(kLogFileQueue, "logging_list_log_files", ipc::params(ipc::state<LoggingState>()),
                           [](LoggingState& state) -> Result<Json> { return log_file_list(state); });
  // `date` is accepted for the web interface's sake; there is one log file per run, not per day.
  commands.add_sync_queued(kLogFileQueue, "logging_read_log_file",
                           ipc::params(ipc::state<LoggingState>(), ipc::optional_arg<std::string>("date")),
                           [](LoggingState& state, std::optional<std::string>) { return read_log_file(state); });
  commands.add_sync("logging_create_debug_report", ipc::params(ipc::state<LoggingState>()),
                    [services](LoggingState& state) -> Result<Json> {
                      return logging::build_debug_report(state, *services->system, services->app_version);
                    });
  commands.add_sync_queued(kLogFileQueue, "logging_save_debug_report",
                           ipc::params(ipc::state<LoggingState>(), ipc::optional_arg<std::string>("path")),
                           [services](LoggingState& state, std::optional<std::string> path) {
                             return save_debug_report(state, *services, path);
                           });
}

}  // namespace tovanta::commands
