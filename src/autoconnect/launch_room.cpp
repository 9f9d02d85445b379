/*
 * Passes a room code from the command line to the running app, and launches further processes from
 * the same executable. A room found in the arguments is first stored as pending, then logged, then
 * announced as an event.
 */
#include "autoconnect/launch_room.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/text.h"

namespace tovanta::autoconnect {

Status emit_room_found(platform::AppHandle& app, const PendingRoom& room) {
  app.emit(kRoomFoundEvent, platform::EventPayload::from_json_text(pending_room_compact_json(room)));
  return {};
}

void store_launch_argument_room(platform::AppHandle& app, const WatcherFiles& files,
                                const std::vector<std::string>& args) {
  // Stopping one short keeps args[i + 1] in range, so a switch in last place is ignored and an
  // empty list is harmless.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != kAutoconnectRoomSwitch) continue;
    const PendingRoom room{args[i + 1], std::nullopt, now_unix_ms(files), std::string(kSourceLaunchArgument)};
    (void)write_pending_room(files, room);  // the web interface also learns of it from the event below
    append_watcher_log(files, "launch argument room stored");
    (void)emit_room_found(app, room);
    return;
  }
}

Status start_self_process(const WatcherFiles& files, const SelfProcess& self, std::string_view switch_text,
                          std::string_view process_name) {
  const auto executable = self.system->executable_path();
  // The lookup gives no error code of its own, so the text for ENOENT stands in.
  if (!executable) return fail(fmt::format("failed to resolve current exe: {}", text::os_error_text(ENOENT)));
  // Logged before the spawn, so the line shows an attempt, not a success.
  append_watcher_log(files, fmt::format("starting {} process", process_name));
  auto started = self.runner->spawn_detached({.program = executable->string(), .args = {std::string(switch_text)}});
  if (!started) return fail(fmt::format("failed to start {} process: {}", process_name, started.error()));
  return {};
}

}  // namespace tovanta::autoconnect
