#include "app/process_mode.h"

#include <algorithm>
#include <utility>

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
  if (auto helper = input_blocker::hook_helper_arguments(args))
    return {ProcessMode::keyboard_hook_helper, std::move(helper->ready_file), helper->parent_pid};
  return only(ProcessMode::main_app);
}

}  // namespace tovanta::app
