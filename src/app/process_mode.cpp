#include "app/process_mode.h"

#include <algorithm>

namespace tovanta::app {

namespace {

ModeChoice only(ProcessMode mode) {
  ModeChoice choice;
  choice.mode = mode;
  return choice;
}

}  // namespace

ModeChoice choose_process_mode(const std::vector<std::string>& args) {
  // The argument after "--autoconnect-room" is a room code from the classroom service, never a switch: a code that
  // reads "--halvorn-watcher" must not turn the start that hands the room over into a watcher.
  auto any_is = [&](std::string_view wanted) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == wanted) return true;
      if (args[i] == kAutoconnectRoomArgument) ++i;
    }
    return false;
  };
  if (any_is(kWatcherSwitch)) return only(ProcessMode::watcher);
  if (any_is(kWatcherHelperSwitch)) return only(ProcessMode::watcher_helper);
  if (args.size() > 1 && args[1] == kKeyboardHookHelperSwitch) {
    auto at = [&](std::size_t i) { return i < args.size() ? std::optional<std::string>(args[i]) : std::nullopt; };
    return {ProcessMode::keyboard_hook_helper, at(2), parse_optional_u32(at(3))};
  }
  return only(ProcessMode::main_app);
}

std::optional<std::uint32_t> parse_optional_u32(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace tovanta::app
