#pragma once
// The class room that the watcher, a launch argument or a developer command hands to the web interface.
// Callable from any thread; the file is shared with other processes without a lock (the last writer wins).

#include <cstdint>
#include <optional>
#include <string>

#include "autoconnect/watcher_files.h"
#include "core/result.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kSourceLaunchArgument = "launch-arg";
inline constexpr std::string_view kSourceWatcher = "orvel-watcher";

// Rooms written here carry now_unix_ms values; a file may hold any unsigned value up to 128 bits, which reads and
// is written back unchanged.
__extension__ using DetectedAtMs = unsigned __int128;

struct PendingRoom {
  std::string room_code;
  std::optional<std::string> host_name;
  DetectedAtMs detected_at_ms = 0;
  std::string source;
};

// The members in their declared order: roomCode, hostName (null when unknown), detectedAtMs, source. The file's
// form is two-space indented without a line feed after the closing brace; the compact form has no blanks (events,
// replies). Never fails: text that is not UTF-8 gets U+FFFD in place of each bad sequence.
std::string pending_room_pretty_json(const PendingRoom& room);
std::string pending_room_compact_json(const PendingRoom& room);

// Parses the file's text: none when it is not one JSON object with roomCode, detectedAtMs (an unsigned integer of
// at most 128 bits) and source, with a key twice, or with a member of the wrong type.
std::optional<PendingRoom> parse_pending_room(std::string_view text);

// The pending room in the file; none when there is no file or it cannot be used. The file stays where it is.
std::optional<PendingRoom> read_pending_room(const WatcherFiles& files);

// Replaces the pending-room file as a whole (0600, in the private folder). "failed to create pending room dir: {}"
// or "failed to write pending room: {}".
Status write_pending_room(const WatcherFiles& files, const PendingRoom& room);

}  // namespace tovanta::autoconnect
