// The keyboard-hook helper executable: holds the whole keyboard for the application that started it. It links only
// xcb and the helper's own side, so it holds the keyboard within milliseconds of its start even on a busy machine.

#include <cstdio>
#include <string>
#include <vector>

#include "input_blocker/hook_helper_process.h"
#include "platform/linux/x11/keyboard/x11_keyboard_grab.h"

int main(int argc, char** argv) {
  using namespace tovanta;
  const std::vector<std::string> args(argv, argv + argc);
  const auto parsed = input_blocker::hook_helper_arguments(args);
  if (!parsed) {
    std::fprintf(stderr, "usage: %s %s [ready-file [parent-process-id]]\n", argc > 0 ? argv[0] : "helper",
                 std::string(input_blocker::kHookHelperSwitch).c_str());
    return 2;
  }
  auto grab = platform::x11::make_x11_keyboard_grab();
  return input_blocker::run_keyboard_hook_helper(*grab, parsed->ready_file, parsed->parent_pid,
                                                 [](std::string_view line) {
                                                   std::fwrite(line.data(), 1, line.size(), stdout);
                                                   std::fflush(stdout);
                                                 });
}
