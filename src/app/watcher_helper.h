#pragma once
// The watcher-helper process mode: keeps exactly one watcher alive while the watcher is configured and enabled.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "autoconnect/watcher_files.h"
#include "autoconnect/watcher_process.h"
#include "core/result.h"
#include "platform/clock.h"
#include "platform/named_locks.h"

namespace tovanta::app {

inline constexpr std::string_view kWatcherHelperMutex = "Local\\HalvornOrvelAutoConnectWatcherHelper";
inline constexpr std::string_view kWatcherMutex = autoconnect::kWatcherMutexName;
inline constexpr auto kWatcherHelperPass = std::chrono::seconds(2);

struct WatcherHelperServices {
  platform::NamedLocks& locks;
  platform::Clock& clock;  // sleeps between passes
  autoconnect::WatcherFiles files;
  std::function<Result<std::optional<autoconnect::WatcherConfig>>()> read_config;
  std::function<Status()> start_watcher;                   // starts this executable as the watcher
  std::function<void(std::string_view)> write_error_line;  // one line, line end included, to standard error
};

// Runs the loop on the calling thread until the configuration is gone or disabled; returns the exit code (0).
int run_watcher_helper(const WatcherHelperServices& services);

}  // namespace tovanta::app
