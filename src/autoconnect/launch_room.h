#pragma once
// The receiving end of a room handed over on the command line ("--autoconnect-room CODE"), and starting this
// executable again in another process mode.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "autoconnect/pending_room.h"
#include "autoconnect/watcher_files.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/process_runner.h"
#include "platform/system_facts.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kAutoconnectRoomSwitch = "--autoconnect-room";
inline constexpr std::string_view kRoomFoundEvent = "orvel-autoconnect://room-found";

// Emits "orvel-autoconnect://room-found" with the room in its compact form to every window.
Status emit_room_found(platform::AppHandle& app, const PendingRoom& room);

// The first "--autoconnect-room" that has an argument after it names the room: it is written as the pending room
// (source "launch-arg"), logged to the watcher log and announced. Without such a switch nothing happens.
// `args` starts with the program path. UI thread.
void store_launch_argument_room(platform::AppHandle& app, const WatcherFiles& files,
                                const std::vector<std::string>& args);

struct SelfProcess {
  std::shared_ptr<const platform::SystemFacts> system;  // the path of the running executable
  std::shared_ptr<platform::ProcessRunner> runner;
};

// Starts this executable with the one argument `switch_text`, its standard handles on the null device, and does
// not wait for it. "failed to resolve current exe: {}" or "failed to start {} process: {}".
Status start_self_process(const WatcherFiles& files, const SelfProcess& self, std::string_view switch_text,
                          std::string_view process_name);

}  // namespace tovanta::autoconnect
