#pragma once
// The update relaunch watcher where there is no PowerShell: a POSIX shell script in its own session that waits for
// this process and any installer to end, then starts the executable again unless it runs already or the executable
// is the same file as when the watcher started (device, inode, modification time): then no update was installed and
// the watcher only logs "no-update-installed". The values reach the script only as positional parameters, never inside
// its text.

#include <cstdint>
#include <string_view>

#include "platform/process_runner.h"

namespace tovanta::system {

// Seconds; the defaults are the watcher's real limits.
struct RelaunchTiming {
  int source_poll = 5;
  int source_limit = 3600;
  int installer_poll = 3;
  int installer_limit = 300;
  int installer_minimum = 15;
  int settle = 5;
  int retry_pause = 3;
};

platform::ProcessCommand posix_relaunch_command(std::string_view log_path, std::uint32_t process_id,
                                                std::string_view executable_path, RelaunchTiming timing = {});

}  // namespace tovanta::system
