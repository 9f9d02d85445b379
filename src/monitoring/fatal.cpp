// Fatal reports: the one-shot send on a thread of its own, the pending report left by a crash, its replay at the
// next start and the report of a failed run.

#include <condition_variable>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "monitoring/client.h"

namespace tovanta::monitoring {

namespace {

using namespace std::chrono_literals;

// Longer than the 3 s request timeout that run_monitoring_fatal_send uses, so a request that runs
// into its own limit still has about half a second to hand back its result before the caller stops
// waiting.
constexpr auto kFatalWait = 3500ms;

// The one boolean that the fatal thread hands back, and whether the wait has run out.
struct FatalReply {
  // Guards the three fields below; the sending thread, the timer and the waiting caller all take
  // it.
  std::mutex mutex;
  std::condition_variable changed;
  // Stays empty until the send reports, so "no answer yet" can be told apart from "not delivered".
  std::optional<bool> value;
  bool thread_ended = false;
  bool timed_out = false;
};

}  // namespace

// Blocks the caller until the send answers, its thread ends or kFatalWait runs out. True means the
// endpoint confirmed delivery; false covers a missing target, an event too large, a failed thread
// start, a failed send and a time-out alike.
bool TelemetryClient::send_fatal_monitoring_event(MonitoringEvent event) {
  if (!current_ingest_target()) return false;
  auto reduced = reduce_monitoring_event(std::move(event));
  if (!reduced) {
    log::warn(kLogTarget, "[monitoring] fatal ingest event over {}B even reduced; relying on replay", kMaxEventBytes);
    return false;
  }
  // The stamping helpers work on a list, so the single event is wrapped in one and taken out again
  // for the thread.
  std::vector<MonitoringEvent> events{std::move(*reduced)};
  stamp_release_and_environment(events, monitoring_config_snapshot());
  stamp_device_id(events, current_monitoring_device_id());
  auto auth = current_monitoring_auth();

  // Shared by the caller, the thread and the timer, because the thread can outlive this call after
  // a time-out and must not write to a dead stack frame.
  auto reply = std::make_shared<FatalReply>();
  auto thread = spawn_thread(
      "monitoring-ingest-fatal", kDefaultStackSize,
      [self = shared_from_this(), event = std::move(events.front()), auth = std::move(auth), reply]() mutable {
        self->run_monitoring_fatal_send(std::move(event), std::move(auth), [reply](bool delivered) {
          std::lock_guard lock(reply->mutex);
          if (!reply->value) reply->value = delivered;
          reply->changed.notify_all();
        });
        // Wakes the caller even if the send came back without calling its reply.
        std::lock_guard lock(reply->mutex);
        reply->thread_ended = true;
        reply->changed.notify_all();
      });
  if (!thread) return false;
  thread->detach();  // never joined: after a time-out it finishes on its own and its reply is discarded

  const auto timer = clock_->call_at(clock_->now() + kFatalWait, [reply] {
    std::lock_guard lock(reply->mutex);
    reply->timed_out = true;
    reply->changed.notify_all();
  });
  std::unique_lock lock(reply->mutex);
  // The predicate is tested before sleeping, so a reply that arrived between starting the thread
  // and this line is not lost.
  reply->changed.wait(lock, [&] { return reply->value || reply->thread_ended || reply->timed_out; });
  const auto value = reply->value;
  const bool timed_out = reply->timed_out;
  // Unlocked before the cancel, because the timer callback takes the same mutex.
  lock.unlock();
  clock_->cancel(timer);

  // A result wins over a time-out when both were set before the caller woke up.
  if (value) return *value;
  if (timed_out) log::warn(kLogTarget, "[monitoring] fatal ingest send timed out; relying on replay");
  return false;
}

void TelemetryClient::run_monitoring_fatal_send(MonitoringEvent event, std::optional<MonitoringAuth> auth,
                                                std::function<void(bool)> reply) {
  bool delivered = false;
  if (const auto client = build_ingest_http_client(3s)) {
    // A single attempt, since the backoff between retries would not fit into the caller's wait.
    delivered = send_ingest_batch(*client, {std::move(event)}, 1, auth) == IngestOutcome::delivered;
  }
  reply(delivered);
}

void TelemetryClient::monitoring_panic_hook(const std::optional<std::string>& payload,
                                            const std::optional<std::string>& location) {
  const std::string message = payload.value_or("Unknown Tolvic panic");
  const std::string where = location.value_or("unknown");
  // Without consent the panic goes to the local log alone: no report file is written and nothing
  // is sent.
  if (!monitoring_consent_enabled()) {
    log::error(kLogTarget, "[monitoring] Orvel Tolvic panic: {} @ {} (diagnostics consent off; not recorded)", message,
               where);
    return;
  }
  Json report = Json::object();
  report["message"] = text::utf8_lossy(message);
  report["location"] = text::utf8_lossy(where);
  report["timestamp_ms"] = std::max<std::int64_t>(0, clock_->unix_time_ms());
  const auto path = pending_fatal_report_path(folders_);
  // Written before the send, so the report is already on disk if the process dies or the network
  // fails during the wait. A write failure is ignored and the send is still tried.
  if (ensure_parent_folder(path)) (void)write_file_replacing(path, compact_json(report));
  log::error(kLogTarget, "[monitoring] Orvel Tolvic panic captured: {} @ {}", message, where);
  send_fatal_monitoring_event(build_event("fatal", "ORVEL_TOLVIC_PANIC", "Orvel Tolvic panic: " + message, kProductName,
                                          Json::object(), std::move(report)));
}

void TelemetryClient::replay_pending_fatal_report() {
  const auto content = read_small_file(pending_fatal_report_path(folders_));
  if (!content) return;
  auto report = parse_json(*content, DuplicateKeys::allow_last_wins);
  if (!report) return;
  std::string message = "Recovered Orvel Tolvic fatal from previous launch";
  // Valid JSON that is not an object, or has no string message, is still replayed with the default
  // text.
  if (report->is_object()) {
    const auto it = report->find("message");
    if (it != report->end() && it->is_string()) message = it->get<std::string>();
  }
  auto event = build_event("fatal", "ORVEL_TOLVIC_FATAL_REPLAY", "Recovered previous Orvel Tolvic fatal: " + message,
                           kProductName, Json::object(), std::move(*report));
  // The file is removed after confirmed delivery; otherwise it stays for the next start to try
  // again.
  if (send_fatal_monitoring_event(std::move(event))) {
    clear_pending_fatal_report();
  } else {
    log::info(kLogTarget, "[monitoring] pending fatal kept for a later launch");
  }
}

void TelemetryClient::clear_pending_fatal_report() {
  // The error_code overload keeps a missing file or a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove(pending_fatal_report_path(folders_), ignored);
}

void TelemetryClient::record_run_failure(std::string_view message, Json value) {
  // Read before the call below, because value is moved into one of its arguments.
  const std::string module = monitoring_event_module(value);
  send_fatal_monitoring_event(
      build_event("error", "ORVEL_RUN_FAILURE", message, module, Json::object(), std::move(value)));
}

}  // namespace tovanta::monitoring
