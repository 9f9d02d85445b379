#pragma once
// The watcher's three requests to the classroom service: the token issue and the session refresh at
// licenseBaseUrl, the target poll at proxyBaseUrl. Each turns every outcome into its result or one error text;
// nothing is retried or logged here. Blocking: called on the watcher's own thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "autoconnect/watcher_files.h"
#include "core/result.h"
#include "platform/http_transport.h"

namespace tovanta::autoconnect {

// Bounds the wait for each response head and, afresh, the reading of its body.
inline constexpr std::chrono::milliseconds kWatcherHttpTimeout{15'000};
inline constexpr std::uint64_t kDefaultTokenLifetimeMs = 600'000;

// Unix milliseconds as a sum that never wraps: a deadline beyond 64 bits is later than any time.
__extension__ using WideMs = unsigned __int128;

struct PreclassToken {
  std::string token;
  WideMs refresh_deadline_ms = 0;
};

struct TargetRoom {
  std::string room_code;
  std::optional<std::string> host_name;
};

struct TargetResponse {
  std::string revision;
  bool should_join = false;
  std::optional<TargetRoom> target;
  std::optional<std::uint64_t> poll_after_ms;
};

// The watcher's one client: the transport for the requests, the files for the time and the configuration.
struct WatcherClient {
  const platform::HttpTransport& transport;
  WatcherFiles files;
};

// The base URL without its trailing "/"s.
std::string trim_base_url(std::string_view base);

// POST <licenseBaseUrl>/student/preclass/token; the "preclass-autoconnect" token with its refresh deadline.
Result<PreclassToken> issue_preclass_token(const WatcherClient& client, const WatcherConfig& config);

// POST <licenseBaseUrl>/student/session; on success `config` holds the new session key and device id and has been
// written to the configuration file.
Status refresh_student_session(const WatcherClient& client, WatcherConfig& config);

// GET <proxyBaseUrl>/preclass/target[?lastRevision=...]. The error "unauthorized" means HTTP 401.
Result<TargetResponse> fetch_preclass_target(const WatcherClient& client, const WatcherConfig& config,
                                             std::string_view token, const std::optional<std::string>& last_revision);

}  // namespace tovanta::autoconnect
