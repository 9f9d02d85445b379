#pragma once
// The auto-connect watcher process: one per logon session, it keeps a token for the classroom service, asks in a
// loop which room the student should be in, and hands a room to the main application (the pending-room file and a
// start of this executable with "--autoconnect-room"). Idle while the main application runs. Runs on the process's
// main thread, with blocking calls only; every wait goes through the injected clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "autoconnect/launch_room.h"
#include "autoconnect/watcher_files.h"
#include "autoconnect/watcher_requests.h"
#include "core/result.h"
#include "platform/clock.h"
#include "platform/http_transport.h"
#include "platform/named_locks.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kWatcherMutexName = "Local\\HalvornOrvelAutoConnectWatcher";
inline constexpr std::string_view kMainAppMutexName = "Local\\HalvornOrvelMainApp";
inline constexpr std::string_view kWatcherErrorPrefix = "[OrvelAutoConnectWatcher] ";
inline constexpr std::uint64_t kWatcherShortWaitMs = 1000;
inline constexpr std::uint64_t kWatcherFailureWaitMs = 5000;

struct WatcherServices {
  WatcherFiles files;                      // the watcher's files and the wall clock
  std::shared_ptr<platform::Clock> clock;  // the waits
  std::shared_ptr<platform::NamedLocks> locks;
  SelfProcess self;  // starting the main application
  // The watcher's one HTTP client; the client library's text when it cannot be set up.
  std::function<Result<std::shared_ptr<const platform::HttpTransport>>()> build_http_client;
  std::function<void(std::string_view)> write_error_line;  // one line, line end included, to standard error
};

// What the watcher remembers between polls; never stored.
struct WatcherCache {
  std::optional<PreclassToken> cached_token;
  std::optional<std::string> last_revision;
  std::optional<std::string> last_launched_room;
  std::optional<TargetRoom> cached_target;
};

// Runs the watcher until its configuration is removed, disabled or unreadable; at once when another watcher runs.
void run_autoconnect_watcher(const WatcherServices& services);

// Whether the main application holds its lock; false when that cannot be told.
bool is_main_app_running(platform::NamedLocks& locks);

// Re-reads the configuration into `config`; a change of the account or the service addresses forgets the cached
// values. False (with the reason logged) when the watcher must end. `context` names the moment in the log.
bool reload_watcher_config(const WatcherServices& services, WatcherConfig& config, std::string_view context,
                           WatcherCache& cache);

}  // namespace tovanta::autoconnect
