/*
 * Binds the web interface's log store, its settings and its exports to named IPC commands. The
 * handlers are thin adapters: the params list says how arguments are decoded, the handler calls
 * the logging library on the managed LoggingState, and the outcome goes back as JSON, text or an
 * error. Commands that stay in memory use add_sync, while those here that may wait for the disk
 * use add_sync_queued with kLogFileQueue. The services bundle is moved once into a shared const
 * object, which the queued handlers capture so that it outlives registration.
 */
#include "commands/logging.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/diagnostics.h"
#include "core/record.h"
#include "core/text.h"
#include "logging/file_io.h"
#include "logging/log_locations.h"
#include "logging/log_queries.h"
#include "logging/logging_state.h"
#include "logging/timestamp.h"

namespace tovanta::commands {

// The `config` argument of logging_configure_file.
struct LogFileConfig {
  bool enabled = false;
  // Ignored when `enabled` is false. When logging is enabled without a path, the log goes to
  // kFileLogName in the application's log folder.
  std::optional<std::string> path;
};

}  // namespace tovanta::commands

namespace tovanta::json {

// The texts are the keys the page sends and the member pointers are where the values land, so a
// member can be renamed freely but a key is part of the page's contract.
template <>
struct RecordSchema<logging::LogFilterOptions> {
  static constexpr std::string_view name = "LogFilterOptions";
  static constexpr auto fields = std::tuple{record_field("level", &logging::LogFilterOptions::level),
                                            record_field("source", &logging::LogFilterOptions::source),
                                            record_field("search", &logging::LogFilterOptions::search),
                                            record_field("limit", &logging::LogFilterOptions::limit),
                                            record_field("offset", &logging::LogFilterOptions::offset)};
};

template <>
struct RecordSchema<commands::LogFileConfig> {
  static constexpr std::string_view name = "LogFileConfig";
  static constexpr auto fields = std::tuple{record_field("enabled", &commands::LogFileConfig::enabled),
                                            record_field("path", &commands::LogFileConfig::path)};
};

}  // namespace tovanta::json

namespace tovanta::commands {
namespace {

using logging::LoggingState;
using logging::LogLevel;

// A path's native bytes need not be valid UTF-8 on every platform, so the text is converted for
// the reply. The result is for display and replies; file operations keep using the path itself.
std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.string()); }

// Registers one command per fixed level, all sharing one handler body, and then logging_add, which
// takes the level as an argument instead.
void register_level_commands(ipc::CommandRegistry& commands) {
  // The size must match the rows. A missing row would be filled with an empty name and a zero
  // level and be registered as a command, while an extra row would not compile.
  constexpr std::array<std::pair<std::string_view, LogLevel>, 5> kLevelCommands = {{
      {"logging_error", LogLevel::error},
      {"logging_warn", LogLevel::warn},
      {"logging_info", LogLevel::info},
      {"logging_debug", LogLevel::debug},
      {"logging_trace", LogLevel::trace},
  }};
  for (const auto& [name, level] : kLevelCommands) {
    // `level` is captured by value because the table is local to this function and gone by the
    // time a command runs.
    commands.add_sync(
        name,
        ipc::params(ipc::state<LoggingState>(), ipc::arg<std::string>("source"), ipc::arg<std::string>("message"),
                    ipc::optional_arg<Json>("details")),
        [level](LoggingState& state, std::string source, std::string message, std::optional<Json> details) -> Status {
          logging::add_log_entry(state, level, std::move(source), std::move(message), std::move(details));
          return {};
        });
  }
  commands.add_sync(
      "logging_add",
      ipc::params(ipc::state<LoggingState>(), ipc::arg<LogLevel>("level"), ipc::arg<std::string>("source"),
                  ipc::arg<std::string>("message"), ipc::optional_arg<Json>("details")),
      [](LoggingState& state, LogLevel level, std::string source, std::string message,
         std::optional<Json> details) -> Status {
        logging::add_log_entry(state, level, std::move(source), std::move(message), std::move(details));
        return {};
      });
}

void register_read_commands(ipc::CommandRegistry& commands) {
  // The default stands in only for an absent count; an explicit 0 is passed on as 0.
  commands.add_sync(
      "logging_get_recent", ipc::params(ipc::state<LoggingState>(), ipc::optional_arg<std::uint64_t>("count")),
      [](LoggingState& state, std::optional<std::uint64_t> count) -> Result<OrderedJson> {
        return logging::entries_json(logging::recent_entries(state, count.value_or(logging::kDefaultRecentCount)));
      });
  // An absent filter becomes a default-constructed LogFilterOptions, so both forms of the call
  // take the same path through filter_entries.
  commands.add_sync(
      "logging_get", ipc::params(ipc::state<LoggingState>(), ipc::optional_arg<logging::LogFilterOptions>("filter")),
      [](LoggingState& state, std::optional<logging::LogFilterOptions> filter) -> Result<OrderedJson> {
        return logging::entries_json(logging::filter_entries(state, filter.value_or(logging::LogFilterOptions{})));
      });
  commands.add_sync("logging_stats", ipc::params(ipc::state<LoggingState>()),
                    [](LoggingState& state) -> Result<OrderedJson> { return logging::log_stats(state); });
  commands.add_sync("logging_clear", ipc::params(ipc::state<LoggingState>()),
                    [](LoggingState& state) -> Result<std::uint64_t> { return state.clear(); });
}

// The level commands work on the state alone. Only logging_configure_file needs the services, for
// admitting a page's path or finding the default folder.
void register_setting_commands(ipc::CommandRegistry& commands, std::shared_ptr<const LoggingServices> services) {
  commands.add_sync(
      "logging_get_level", ipc::params(ipc::state<LoggingState>()),
      [](LoggingState& state) -> Result<std::string> { return std::string(logging::level_name(state.min_level())); });
  commands.add_sync("logging_set_level", ipc::params(ipc::state<LoggingState>(), ipc::arg<LogLevel>("level")),
                    [](LoggingState& state, LogLevel level) -> Status {
                      state.set_min_level(level);
                      return {};
                    });
  // Replies with the path now in use, or with empty text when file logging is switched off. It
  // shares its queue with logging_export_to_file, so the two never run at the same time.
  commands.add_sync_queued(kLogFileQueue, "logging_configure_file",
                           ipc::params(ipc::state<LoggingState>(), ipc::arg<LogFileConfig>("config")),
                           [services](LoggingState& state, LogFileConfig config) -> Result<std::string> {
                             // The switch changes first, whatever follows: a failed folder step leaves it on with the
                             // old path.
                             state.set_file_logging_enabled(config.enabled);
                             // Switching off also forgets the stored path. A path sent along with
                             // `enabled` false is neither checked nor used.
                             if (!config.enabled) {
                               state.set_log_file_path(std::nullopt);
                               return std::string();
                             }
                             std::filesystem::path path;
                             if (config.path) {
                               // A path named by the page must pass the file scope, and what is
                               // stored is the path the check hands back, not the page's text.
                               auto admitted =
                                   admit_page_path(services->admit_paths, "logging_configure_file", *config.path);
                               if (!admitted) return fail(std::move(admitted.error()));
                               path = *admitted;
                             } else {
                               // The default path is built from the services rather than from page
                               // input, so it does not go through admit_paths.
                               auto dir = logging::ensure_app_log_dir(*services->environment, services->app_identifier);
                               if (!dir) return fail(std::move(dir.error()));
                               path = *dir / logging::kFileLogName;
                             }
                             // Reached only when every step that can fail has succeeded, so a
                             // refused path or a missing folder never replaces the stored one.
                             state.set_log_file_path(path);
                             return path_text(path);
                           });
}

// Both exports use pretty_entries_json, so they give the same format: one replies with the text,
// the other writes it to a file and replies with the file's path.
void register_export_commands(ipc::CommandRegistry& commands, std::shared_ptr<const LoggingServices> services) {
  commands.add_sync("logging_export", ipc::params(ipc::state<LoggingState>()),
                    [](LoggingState& state) -> Result<std::string> {
                      // The serializer is passed straight to with_entries and reads the store's
                      // own entries, without a copy being made here first.
                      auto text = state.with_entries(logging::pretty_entries_json);
                      if (!text) return fail("Failed to export logs: " + text.error());
                      return text;
                    });
  commands.add_sync_queued(
      kLogFileQueue, "logging_export_to_file",
      ipc::params(ipc::state<LoggingState>(), ipc::optional_arg<std::string>("path")),
      [services](LoggingState& state, std::optional<std::string> path) -> Result<std::string> {
        // Filled by exactly one of two branches: here for a path from the page, or inside
        // with_entries for the default. The page's path is checked before the ring is locked, so a
        // refusal never holds up logging.
        std::filesystem::path target;
        if (path) {
          auto admitted = admit_page_path(services->admit_paths, "logging_export_to_file", *path);
          if (!admitted) return fail(std::move(admitted.error()));
          target = *admitted;
        }
        // The ring stays locked until the file is written, so the export is one consistent moment.
        return state.with_entries([&](const std::deque<logging::LogEntry>& entries) -> Result<std::string> {
          // The folder and file name are settled under the lock so that the stamp belongs to the
          // same moment as the entries. state.clock() is therefore called while the ring is held
          // and must not need that lock itself.
          if (!path) {
            auto dir = logging::ensure_app_log_dir(*services->environment, services->app_identifier);
            if (!dir) return fail(std::move(dir.error()));
            const auto stamp = logging::file_name_timestamp(logging::log_timestamp_now(state.clock()));
            target = *dir / ("tovanta_export_" + stamp + ".json");
          }
          // Serialization comes before the file is opened, so a failure here leaves an existing
          // file at the target untouched.
          auto text = logging::pretty_entries_json(entries);
          if (!text) return fail("Failed to serialize logs: " + text.error());
          if (auto written = logging::write_file(target, *text, logging::OpenMode::replace); !written) {
            return fail("Failed to write export file: " + written.error());
          }
          return path_text(target);
        });
      });
}

}  // namespace

// Level and read commands need only the managed state; the other three groups share one const
// services object, so no handler can change what another sees.
void register_logging_commands(ipc::CommandRegistry& commands, LoggingServices services) {
  auto shared = std::make_shared<const LoggingServices>(std::move(services));
  register_level_commands(commands);
  register_read_commands(commands);
  register_setting_commands(commands, shared);
  register_export_commands(commands, shared);
  register_diagnostics_commands(commands, shared);
}

}  // namespace tovanta::commands
