#include "app/watcher_helper.h"

#include <fmt/format.h>

namespace tovanta::app {

int run_watcher_helper(const WatcherHelperServices& services) {
  auto held = services.locks.try_acquire(kWatcherHelperMutex);
  if (!held || !*held) return 0;  // cannot tell, or another helper runs: that one keeps the watcher alive

  autoconnect::append_watcher_log(services.files, "watcher helper started");
  for (;;) {
    auto config = services.read_config();
    if (!config) {
      services.write_error_line(fmt::format("[OrvelAutoConnectWatcherHelper] {}\n", config.error()));
      autoconnect::append_watcher_log(services.files,
                                      fmt::format("watcher helper config read failed: {}", config.error()));
    } else if (!*config || !(*config)->enabled) {
      autoconnect::append_watcher_log(services.files, "watcher helper exiting: config disabled or removed");
      return 0;
    } else {
      // A free watcher lock means no watcher runs; the probe lets it go again at once.
      auto probe = services.locks.try_acquire(kWatcherMutex);
      const bool watcher_runs = probe && !*probe;
      probe = std::unique_ptr<platform::HeldLock>();
      if (!watcher_runs) {
        if (auto started = services.start_watcher(); started) {
          autoconnect::append_watcher_log(services.files, "watcher helper started watcher process");
        } else {
          autoconnect::append_watcher_log(services.files,
                                          fmt::format("watcher helper failed to start watcher: {}", started.error()));
        }
      }
    }
    services.clock.sleep_for(kWatcherHelperPass);
  }
}

}  // namespace tovanta::app
