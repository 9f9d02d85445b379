/*
 * Runs the watcher's loop: it asks the service for the room to join, leaves that room in the
 * pending-room file and may start the main application with it. run_autoconnect_watcher takes the
 * single-instance lock, loads the configuration and builds the HTTP client, then repeats
 * Watcher::iterate until that returns false. A pass makes sure of a token, requests the target,
 * acts on the reply, waits and usually reloads the configuration. The cache carries the token, the
 * last revision and the rooms from pass to pass, and is emptied when the configuration names a
 * different identity.
 */
#include "autoconnect/watcher_process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/text.h"

namespace tovanta::autoconnect {

namespace {

constexpr std::string_view kSpecialRoomAccount = "special_room";

// Covers the account, session, device and server fields. Display names, the poll interval and the
// two switches are left out, so changing those keeps the cached token and rooms.
bool same_identity(const WatcherConfig& a, const WatcherConfig& b) {
  return a.account_kind == b.account_kind && a.school_code == b.school_code && a.grade == b.grade &&
         a.class_num == b.class_num && a.student_number == b.student_number &&
         a.neis_office_code == b.neis_office_code && a.neis_school_code == b.neis_school_code &&
         a.session_key == b.session_key && a.device_id == b.device_id && a.license_base_url == b.license_base_url &&
         a.proxy_base_url == b.proxy_base_url;
}

// Holds the services and the transport by reference or through its client, so both must outlive
// it.
class Watcher {
 public:
  Watcher(const WatcherServices& services, WatcherConfig config, const platform::HttpTransport& transport)
      : services_(services), config_(std::move(config)), client_{transport, services.files} {}

  // One pass of the loop; false when the watcher must end.
  bool iterate() {
    // While the main application runs no request is made, but the reload still notices a
    // configuration that was disabled or removed.
    if (is_main_app_running(*services_.locks)) {
      sleep_ms(kWatcherShortWaitMs);
      return reload("while main app is running");
    }
    // For next and end, ensure_token has already waited and reloaded, so doing either again here
    // would double the delay. When it says go_on, cached_token holds a value, which the request
    // below relies on.
    if (auto ready = ensure_token(); ready != Step::go_on) return ready == Step::next;

    auto reply = fetch_preclass_target(client_, config_, cache_.cached_token->token, cache_.last_revision);
    if (!reply && reply.error() == "unauthorized") {
      log("target request unauthorized: will reissue token");
      // Dropping the token makes ensure_token issue a new one in the next pass. The short wait
      // keeps repeated refusals from becoming a busy loop.
      cache_.cached_token.reset();
      sleep_ms(kWatcherShortWaitMs);
      return true;
    }
    if (!reply) {
      error_line(reply.error());
      log(fmt::format("target request failed: {}", reply.error()));
      sleep_ms(failure_wait());
      return reload("after target failure");
    }
    cache_.last_revision = reply->revision;
    // The server's wait is preferred to the configured interval, and neither can go below the
    // short wait, so a reply of 0 does not make the loop spin.
    const std::uint64_t wait = std::max(reply->poll_after_ms.value_or(config_.poll_interval_ms), kWatcherShortWaitMs);
    if (reply->should_join) {
      decide_join(*reply, wait);
    } else {
      // Forgetting the room here means that the same room, if announced again later, is handed
      // over even while the main application runs.
      cache_.last_launched_room.reset();
      cache_.cached_target.reset();
    }
    sleep_ms(wait);
    return reload("");
  }

 private:
  enum class Step { go_on, next, end };

  Step after(bool carry_on) { return carry_on ? Step::next : Step::end; }

  // A token that is still fresh, or a new one; on failure the wait and the reload are done here.
  Step ensure_token() {
    // A token is used until its refresh deadline; at the deadline itself a new one is requested.
    if (cache_.cached_token && WideMs(now_unix_ms(services_.files)) < cache_.cached_token->refresh_deadline_ms) {
      return Step::go_on;
    }
    auto issued = issue_preclass_token(client_, config_);
    if (issued) {
      log("preclass auto-connect token issued");
      cache_.cached_token = std::move(*issued);
      return Step::go_on;
    }
    error_line(issued.error());
    // This kind of account has no student session to refresh, so its failure goes straight to the
    // wait.
    if (config_.account_kind == kSpecialRoomAccount) {
      log(fmt::format("token issue failed for special room: {}; skipping student session refresh", issued.error()));
      sleep_ms(failure_wait());
      return after(reload("after special room token issue failure"));
    }
    log(fmt::format("token issue failed: {}; trying student session refresh", issued.error()));
    auto refreshed = refresh_student_session(client_, config_);
    // The second attempt is made just when the refresh succeeded. Either failure ends up in
    // second, so one branch below handles both.
    Result<PreclassToken> second = refreshed ? issue_preclass_token(client_, config_) : fail(refreshed.error());
    if (!second) {
      error_line(second.error());
      log(fmt::format("student session refresh failed: {}", second.error()));
      sleep_ms(failure_wait());
      return after(reload("after token issue failure"));
    }
    log("student session refreshed and preclass token issued");
    cache_.cached_token = std::move(*second);
    return Step::go_on;
  }

  void decide_join(const TargetResponse& reply, std::uint64_t wait) {
    log(fmt::format("target response: shouldJoin=true hasTarget={} pollAfterMs={}", reply.target.has_value(), wait));
    // The main application may have started while the requests were in flight.
    const bool running = is_main_app_running(*services_.locks);
    if (reply.target) {
      cache_.cached_target = reply.target;
      // Suppressed just when the application runs and this room was the last one handed over. With
      // room A handed over, a reply naming B goes through, and A goes through again once the
      // application has closed.
      if (running && cache_.last_launched_room == reply.target->room_code) {
        log("launch suppressed by main app mutex");
      } else {
        hand_over(*reply.target);
      }
    } else if (!cache_.cached_target) {
      // The reply asks to join but names no room, and no earlier one is remembered, so there is
      // nothing to hand over.
      return;
    } else if (running) {
      log("cached target launch suppressed by main app mutex");
    } else {
      log("using cached target room");
      hand_over(*cache_.cached_target);
    }
  }

  void hand_over(TargetRoom room) {
    // Recorded before the write and the launch, so a room counts as handed over even if either of
    // them fails.
    cache_.last_launched_room = room.room_code;
    const PendingRoom pending{room.room_code, room.host_name, now_unix_ms(services_.files),
                              std::string(kSourceWatcher)};
    if (auto written = write_pending_room(services_.files, pending); written) {
      log("pending room written");
    } else {
      error_line(written.error());
      log(fmt::format("failed to write pending room: {}", written.error()));
    }
    // Reached after a failed write too: the launch passes the room code as an argument and does
    // not depend on the file.
    if (!config_.launch_app_on_room_found) return;
    if (auto started = start_main_app(room.room_code); !started) {
      error_line(started.error());
      log(fmt::format("failed to launch main app: {}", started.error()));
    }
  }

  Status start_main_app(const std::string& room_code) {
    const auto executable = services_.self.system->executable_path();
    if (!executable) return fail(fmt::format("failed to resolve current exe: {}", text::os_error_text(ENOENT)));
    log("launching main app for detected room");
    // Standard streams on the null device; nobody waits for the new process.
    auto started = services_.self.runner->spawn_detached(
        {.program = executable->string(), .args = {std::string(kAutoconnectRoomSwitch), room_code}});
    if (!started) return fail(fmt::format("failed to launch main app: {}", started.error()));
    return {};
  }

  bool reload(std::string_view context) { return reload_watcher_config(services_, config_, context, cache_); }

  // Failures wait at least the failure minimum, and longer when the configured poll interval is
  // longer.
  std::uint64_t failure_wait() const { return std::max(config_.poll_interval_ms, kWatcherFailureWaitMs); }

  void sleep_ms(std::uint64_t ms) {
    // Waits beyond what the clock counts in nanoseconds (centuries) are cut to that.
    constexpr std::uint64_t kMaxMs = std::numeric_limits<platform::Nanos::rep>::max() / 1'000'000;
    services_.clock->sleep_for(std::chrono::milliseconds(std::min(ms, kMaxMs)));
  }

  void log(std::string_view message) const { append_watcher_log(services_.files, message); }
  void error_line(std::string_view text) const {
    services_.write_error_line(fmt::format("{}{}\n", kWatcherErrorPrefix, text));
  }

  const WatcherServices& services_;
  WatcherConfig config_;
  WatcherClient client_;
  WatcherCache cache_;
};

}  // namespace

// A lock that cannot be taken because it is held means running. An error from the probe counts as
// not running.
bool is_main_app_running(platform::NamedLocks& locks) {
  auto probe = locks.try_acquire(kMainAppMutexName);
  // A lock this test takes is given back at once, so the main application can still take it.
  return probe && !*probe;
}

bool reload_watcher_config(const WatcherServices& services, WatcherConfig& config, std::string_view context,
                           WatcherCache& cache) {
  const std::string suffix = context.empty() ? "" : " " + std::string(context);
  auto read = read_watcher_config(services.files);
  if (!read) {
    services.write_error_line(fmt::format("{}{}\n", kWatcherErrorPrefix, read.error()));
    append_watcher_log(services.files, fmt::format("watcher exiting{}: {}", suffix, read.error()));
    return false;
  }
  if (!*read || !(*read)->enabled) {
    append_watcher_log(services.files, fmt::format("watcher exiting{}: config disabled or removed", suffix));
    return false;
  }
  // Compared before the move, which overwrites the old configuration.
  const bool same = same_identity(config, **read);
  config = std::move(**read);
  // The token and rooms belong to the old identity, so none of them may be used with the new one.
  if (!same) cache = WatcherCache{};
  return true;
}

void run_autoconnect_watcher(const WatcherServices& services) {
  const auto& files = services.files;
  // held must stay in scope for the whole function, since it is what keeps a second watcher out
  // while the loop runs.
  auto held = services.locks->try_acquire(kWatcherMutexName);
  if (!held || !*held) {
    append_watcher_log(files, "watcher process skipped: another watcher instance is already running");
    return;
  }
  append_watcher_log(files, "watcher process started");
  auto read = read_watcher_config(files);
  if (!read) {
    services.write_error_line(fmt::format("{}{}\n", kWatcherErrorPrefix, read.error()));
    append_watcher_log(files, fmt::format("watcher exiting: {}", read.error()));
    return;
  }
  if (!*read || !(*read)->enabled) {
    append_watcher_log(files, "watcher exiting: config missing or disabled");
    return;
  }
  // Refers into read, so it must not be used after the move into the Watcher below.
  const WatcherConfig& config = **read;
  append_watcher_log(
      files,
      fmt::format("loaded config: accountKind={} hasSchoolCode={} hasGrade={} hasClassNum={} hasSessionKey={} "
                  "hasDeviceId={} launchAppOnRoomFound={}",
                  config.account_kind, !config.school_code.empty(), !config.grade.empty(), !config.class_num.empty(),
                  !config.session_key.empty(), !config.device_id.empty(), config.launch_app_on_room_found));
  auto http = services.build_http_client();
  if (!http) {
    services.write_error_line(fmt::format("{}failed to build http client: {}\n", kWatcherErrorPrefix, http.error()));
    append_watcher_log(files, fmt::format("watcher exiting: failed to build http client: {}", http.error()));
    return;
  }
  // http is declared before the watcher and so is destroyed after it, which keeps the transport
  // reference valid.
  Watcher watcher(services, std::move(**read), **http);
  // The body is empty because iterate does its own waiting.
  while (watcher.iterate()) {
  }
}

}  // namespace tovanta::autoconnect
