#pragma once
// The class room that the watcher, a launch argument or a developer command hands to the web interface.

#include <cstdint>
#include <optional>
#include <string>

#include "autoconnect/watcher_files.h"
#include "core/json.h"
#include "core/result.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kSourceLaunchArgument = "launch-arg";

struct PendingRoom {
  std::string room_code;
  std::optional<std::string> host_name;
  std::uint64_t detected_at_ms = 0;
  std::string source;
};

// The members in their declared order: roomCode, hostName (null when unknown), detectedAtMs, source.
OrderedJson to_json(const PendingRoom& room);
// The file's form: two-space indented, no line feed after the closing brace.
std::string pending_room_pretty_json(const PendingRoom& room);

// Replaces the pending-room file in one write. "failed to create pending room dir: {}" or
// "failed to write pending room: {}".
Status write_pending_room(const WatcherFiles& files, const PendingRoom& room);

}  // namespace tovanta::autoconnect
