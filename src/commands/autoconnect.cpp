#include "commands/autoconnect.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "autoconnect/pending_room.h"
#include "core/text.h"

namespace tovanta::json {

Result<commands::WatcherConfigInput> Reader<commands::WatcherConfigInput>::read(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct WatcherConfigInput"));
  commands::WatcherConfigInput input;
  std::string error;
  // Null counts as absent for every member, the required ones included (they then fail as missing).
  const auto required = [&](std::string_view key, std::string& out) {
    if (!error.empty()) return;
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
      error = "missing field `" + std::string(key) + "`";
      return;
    }
    auto read = json::read<std::string>(*it);
    if (read)
      out = std::move(*read);
    else
      error = read.error();
  };
  const auto optional = [&]<class T>(std::string_view key, std::optional<T>& out) {
    if (!error.empty()) return;
    auto read = optional_field<T>(value, key);
    if (read)
      out = std::move(*read);
    else
      error = read.error();
  };
  optional("accountKind", input.account_kind);
  required("schoolCode", input.school_code);
  optional("grade", input.grade);
  optional("classNum", input.class_num);
  optional("schoolName", input.school_name);
  optional("userName", input.user_name);
  optional("studentNumber", input.student_number);
  optional("neisOfficeCode", input.neis_office_code);
  optional("neisSchoolCode", input.neis_school_code);
  required("sessionKey", input.session_key);
  required("deviceId", input.device_id);
  required("licenseBaseUrl", input.license_base_url);
  required("proxyBaseUrl", input.proxy_base_url);
  optional("pollIntervalMs", input.poll_interval_ms);
  optional("launchAppOnRoomFound", input.launch_app_on_room_found);
  optional("registerAutostart", input.register_autostart);
  optional("startNow", input.start_now);
  if (!error.empty()) return fail(std::move(error));
  return input;
}

}  // namespace tovanta::json

namespace tovanta::commands {

namespace {

using autoconnect::PendingRoom;
using autoconnect::WatcherFiles;

std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.string()); }

// Unlinks and ignores every failure, a missing file included.
void remove_ignoring_errors(const std::filesystem::path& path) { ::unlink(path.c_str()); }

Result<std::string> configure(const AutoconnectServices& services, const WatcherConfigInput& input) {
  const WatcherFiles& files = services.autostart.files;
  const auto config = watcher_config_from(input);
  if (auto written = autoconnect::write_watcher_config(files, config); !written) return fail(written.error());
  const bool register_autostart = input.register_autostart.value_or(false);
  const bool start_now = input.start_now.value_or(true);
  autoconnect::append_watcher_log(
      files,
      fmt::format("configured watcher: accountKind={} hasSchoolCode={} hasGrade={} hasClassNum={} "
                  "hasSessionKey={} hasDeviceId={} registerAutostart={} startNow={}",
                  config.account_kind, !config.school_code.empty(), !config.grade.empty(), !config.class_num.empty(),
                  !config.session_key.empty(), !config.device_id.empty(), register_autostart, start_now));
  if (register_autostart) {
    if (auto added = autoconnect::set_watcher_autostart(services.autostart, true); !added) return fail(added.error());
    if (auto added = autoconnect::set_watcher_scheduled_task(services.autostart, true); !added)
      return fail(added.error());
  }
  if (start_now) {
    if (auto started =
            autoconnect::start_self_process(files, services.self, autoconnect::kWatcherHelperSwitch, "watcher helper");
        !started)
      return fail(started.error());
  }
  return build_watcher_status(services);
}

Result<std::string> disable_completely(const AutoconnectServices& services) {
  const WatcherFiles& files = services.autostart.files;
  if (auto config = autoconnect::read_watcher_config(files); config && *config) {
    (*config)->enabled = false;
    (void)autoconnect::write_watcher_config(files, **config);  // the removal below makes it moot when it works
  }
  remove_ignoring_errors(autoconnect::watcher_config_path(files));
  remove_ignoring_errors(autoconnect::pending_room_path(files));
  const auto run_entry = autoconnect::set_watcher_autostart(services.autostart, false);
  const auto minute_task = autoconnect::set_watcher_scheduled_task(services.autostart, false);
  if (!run_entry) return fail(run_entry.error());
  if (!minute_task) return fail(minute_task.error());
  autoconnect::append_watcher_log(files, "watcher disabled completely");
  return build_watcher_status(services);
}

std::optional<std::string> consume_pending_room(const WatcherFiles& files) {
  auto room = autoconnect::read_pending_room(files);
  remove_ignoring_errors(autoconnect::pending_room_path(files));  // a malformed file goes too
  if (!room) return std::nullopt;
  return autoconnect::pending_room_compact_json(*room);
}

Status dev_room_found(platform::AppHandle& app, const WatcherFiles& files, std::string room_code) {
  const PendingRoom room{std::move(room_code), std::nullopt, autoconnect::now_unix_ms(files), "dev-command"};
  if (auto written = autoconnect::write_pending_room(files, room); !written) return written;
  // Emitting through the shell cannot fail, so "failed to emit dev room event: {}" never arises here.
  if (auto emitted = autoconnect::emit_room_found(app, room); !emitted)
    return fail(fmt::format("failed to emit dev room event: {}", emitted.error()));
  return {};
}

ipc::Reply text_reply(std::string text) { return ipc::Reply(ipc::JsonText{std::move(text)}); }

}  // namespace

autoconnect::WatcherConfig watcher_config_from(const WatcherConfigInput& input) {
  autoconnect::WatcherConfig config;
  config.enabled = true;
  config.account_kind = input.account_kind.value_or(autoconnect::default_account_kind());
  config.school_code = input.school_code;
  config.grade = input.grade.value_or("");
  config.class_num = input.class_num.value_or("");
  config.school_name = input.school_name;
  config.user_name = input.user_name;
  config.student_number = input.student_number;
  config.neis_office_code = input.neis_office_code;
  config.neis_school_code = input.neis_school_code;
  config.session_key = input.session_key;
  config.device_id = input.device_id;
  config.license_base_url = input.license_base_url;
  config.proxy_base_url = input.proxy_base_url;
  config.poll_interval_ms =
      input.poll_interval_ms ? std::max(*input.poll_interval_ms, kMinPollIntervalMs) : kDefaultPollIntervalMs;
  config.launch_app_on_room_found = input.launch_app_on_room_found.value_or(true);
  return config;
}

Result<std::string> build_watcher_status(const AutoconnectServices& services) {
  const WatcherFiles& files = services.autostart.files;
  auto config = autoconnect::read_watcher_config(files);
  if (!config) return fail(config.error());
  const bool registered = autoconnect::watcher_autostart_registered(services.autostart);
  const auto room = autoconnect::read_pending_room(files);
  // The room's time may exceed 64 bits, so its compact text is placed as it is.
  OrderedJson head;
  head["enabled"] = *config ? (*config)->enabled : false;
  head["configured"] = config->has_value();
  head["accountKind"] = *config ? OrderedJson((*config)->account_kind) : OrderedJson(nullptr);
  head["autostartRegistered"] = registered;
  std::string text = json_text(head);
  text.pop_back();
  text += ",\"pendingRoom\":" + (room ? autoconnect::pending_room_compact_json(*room) : std::string("null"));
  OrderedJson tail;
  tail["configPath"] = path_text(autoconnect::watcher_config_path(files));
  tail["logPath"] = path_text(autoconnect::watcher_log_path(files));
  text += "," + json_text(tail).substr(1);
  return text;
}

void register_autoconnect_commands(ipc::CommandRegistry& commands, AutoconnectServices services) {
  const auto shared = std::make_shared<const AutoconnectServices>(std::move(services));
  commands.add_async("orvel_autoconnect_configure", ipc::params(ipc::arg<WatcherConfigInput>("input")),
                     [shared](WatcherConfigInput input) -> async::Task<Result<ipc::Reply>> {
                       auto status = configure(*shared, input);
                       if (!status) co_return fail(status.error());
                       co_return text_reply(std::move(*status));
                     });
  commands.add_async("orvel_autoconnect_get_status", [shared]() -> async::Task<Result<ipc::Reply>> {
    auto status = build_watcher_status(*shared);
    if (!status) co_return fail(status.error());
    co_return text_reply(std::move(*status));
  });
  commands.add_async("orvel_autoconnect_consume_pending_room", [shared]() -> async::Task<Result<ipc::Reply>> {
    auto room = consume_pending_room(shared->autostart.files);
    co_return room ? text_reply(std::move(*room)) : ipc::Reply();
  });
  commands.add_async("orvel_autoconnect_disable_completely", [shared]() -> async::Task<Result<ipc::Reply>> {
    auto status = disable_completely(*shared);
    if (!status) co_return fail(status.error());
    co_return text_reply(std::move(*status));
  });
  commands.add_async("orvel_autoconnect_dev_room_found", ipc::params(ipc::arg<std::string>("roomCode")),
                     [shared](ipc::CommandContext& context, std::string room_code) -> async::Task<Status> {
                       co_return dev_room_found(context.app, shared->autostart.files, std::move(room_code));
                     });
}

}  // namespace tovanta::commands
