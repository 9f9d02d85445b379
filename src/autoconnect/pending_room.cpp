#include "autoconnect/pending_room.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "core/text.h"

namespace tovanta::autoconnect {

OrderedJson to_json(const PendingRoom& room) {
  OrderedJson out = OrderedJson::object();
  out["roomCode"] = room.room_code;
  out["hostName"] = room.host_name ? OrderedJson(*room.host_name) : OrderedJson();
  out["detectedAtMs"] = room.detected_at_ms;
  out["source"] = room.source;
  return out;
}

std::string pending_room_pretty_json(const PendingRoom& room) { return json_text(to_json(room), 2); }

Status write_pending_room(const WatcherFiles& files, const PendingRoom& room) {
  if (auto made = ensure_watcher_data_dir(files); !made) {
    return fail(fmt::format("failed to create pending room dir: {}", made.error()));
  }
  const std::string text = pending_room_pretty_json(room);
  const auto path = pending_room_path(files);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail(fmt::format("failed to write pending room: {}", text::os_error_text(errno)));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    return fail(fmt::format("failed to write pending room: {}", text::os_error_text(written ? errno : write_error)));
  }
  return {};
}

}  // namespace tovanta::autoconnect
