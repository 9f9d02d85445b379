#pragma once
// The telemetry client: consent, device identifier, ingest configuration and credentials, the ingest queue with its
// one worker thread, and the fatal-report path. The start-up creates the application's instance from the platform
// and hands it, or recorders bound to it, to the constructors that report; tests build their own with a fake clock,
// their own folders and HTTP client.
//
// Threads: every public function may be called from any thread. The worker ("monitoring-ingest") and each fatal
// send ("monitoring-ingest-fatal") run on threads of their own; they block in clock sleeps and HTTP calls and hold
// no lock while doing so.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/thread.h"
#include "monitoring/event.h"
#include "monitoring/ingest_queue.h"
#include "monitoring/paths.h"
#include "monitoring/record.h"
#include "platform/clock.h"
#include "platform/http_client.h"

namespace tovanta::monitoring {

inline constexpr std::size_t kIngestQueueCapacity = 256;
inline constexpr std::size_t kMaxBatchEvents = 50;
inline constexpr std::size_t kMaxBodyBytes = 921'600;

// "https://<service host>/api/v1/admin/monitoring/ingest", "halvorn@<version>+orvel-tolvic.prod", "production".
MonitoringConfig default_monitoring_config();

// Trimmed; nothing when empty or longer than 64 characters.
std::optional<std::string> sanitize_monitoring_device_id(std::string_view text);

enum class IngestOutcome { delivered = 0, dropped = 1, route_missing = 2, too_large = 3, unreachable = 4 };

// A blocking HTTP client whose every request times out after a fixed number of seconds.
struct IngestHttpClient {
  std::shared_ptr<platform::HttpClient> http;
  std::chrono::seconds timeout;
};

// Seconds to wait before a retry from a Retry-After value (decimal seconds or an IMF-fixdate), clamped to
// 0..1800; nothing when the value is unusable.
std::optional<std::int64_t> retry_after_seconds(std::string_view value, std::int64_t now_unix_ms);

struct TelemetryServices {
  std::shared_ptr<platform::Clock> clock;
  MonitoringFolders folders;
  std::function<Result<std::unique_ptr<platform::HttpClient>>()> make_http;
  MonitoringConfig config = default_monitoring_config();
};

class TelemetryClient : public std::enable_shared_from_this<TelemetryClient> {
 public:
  static std::shared_ptr<TelemetryClient> create(TelemetryServices services);
  // Stops the worker: it ends at its next check of the queue or of the ingest target.
  ~TelemetryClient();
  TelemetryClient(const TelemetryClient&) = delete;
  TelemetryClient& operator=(const TelemetryClient&) = delete;

  // ---- consent, identifier, configuration, credentials ----
  bool monitoring_consent_enabled() const;
  Status write_monitoring_consent(bool enabled);
  std::optional<std::string> current_monitoring_device_id();
  MonitoringConfig monitoring_config_snapshot() const;
  void apply_monitoring_configuration(std::optional<std::string> url, bool enabled, std::optional<std::string> release,
                                      std::optional<std::string> environment);
  std::optional<std::string> current_ingest_target() const;
  std::optional<MonitoringAuth> current_monitoring_auth() const;
  // The bodies of the commands monitoring_set_auth and monitoring_set_consent.
  void set_auth(const std::optional<std::string>& token, const std::optional<std::string>& origin);
  Status set_consent(bool enabled, const std::optional<std::string>& device_id);

  // ---- events ----
  void record_command_failure(std::string_view command, std::string_view error, const ContextPairs& pairs);
  void record_monitoring_warning(std::string_view event_code, std::string_view message, Json extra);
  MonitoringEvent build_event(std::string_view severity, std::string_view event_code, std::string_view message,
                              std::string_view module, Json tags, Json extra) const;
  void enqueue_monitoring_event(MonitoringEvent event);
  // True while the worker waits on an empty queue with nothing carried over (or was never started).
  bool worker_idle() const;

  // ---- HTTP exchange and delivery ----
  std::optional<IngestHttpClient> build_ingest_http_client(std::chrono::seconds timeout) const;
  IngestOutcome send_ingest_batch(const IngestHttpClient& client, const std::vector<MonitoringEvent>& events,
                                  int max_attempts, const std::optional<MonitoringAuth>& auth);
  void deliver_ingest_batch(const IngestHttpClient& client, const std::vector<MonitoringEvent>& events,
                            const std::optional<MonitoringAuth>& auth);

  // ---- fatal reports ----
  bool send_fatal_monitoring_event(MonitoringEvent event);
  // A crash: `payload` is its text when it carried one, `location` "file:line:column" when known.
  void monitoring_panic_hook(const std::optional<std::string>& payload, const std::optional<std::string>& location);
  // Sends a pending fatal report and deletes it once delivered; blocks for at most about 3.5 seconds.
  void replay_pending_fatal_report();
  void clear_pending_fatal_report();
  // Reports a failed run ("ORVEL_RUN_FAILURE") synchronously; blocks for at most about 3.5 seconds.
  void record_run_failure(std::string_view message, Json value);

  const MonitoringFolders& folders() const { return folders_; }
  platform::Clock& clock() const { return *clock_; }
  // The process-wide withdrawal flag, read by the crash hook's signal path.
  const std::atomic<bool>& consent_withdrawn_flag() const { return consent_withdrawn_; }

 private:
  explicit TelemetryClient(TelemetryServices services);

  void start_monitoring_ingest_worker();
  void run_monitoring_ingest_worker();
  bool wait_for_target(std::size_t events);
  // Sleeps one second at a time for `seconds`, ending early (false) when the ingest target goes away.
  bool hold_with_target_checks(std::int64_t seconds, std::string_view gated_line, std::size_t events);
  std::int64_t seconds_since(platform::MonoTime start) const;
  void run_monitoring_fatal_send(MonitoringEvent event, std::optional<MonitoringAuth> auth,
                                 std::function<void(bool)> reply);

  std::shared_ptr<platform::Clock> clock_;
  const MonitoringFolders folders_;
  std::function<Result<std::unique_ptr<platform::HttpClient>>()> make_http_;

  mutable std::shared_mutex config_mutex_;
  MonitoringConfig config_;
  mutable std::shared_mutex auth_mutex_;
  std::optional<MonitoringAuth> auth_;
  mutable std::shared_mutex device_id_mutex_;
  bool device_id_loaded_ = false;
  std::optional<std::string> device_id_;
  std::atomic<bool> consent_withdrawn_{false};

  std::once_flag worker_started_;
  const std::shared_ptr<IngestQueue> queue_ = std::make_shared<IngestQueue>(kIngestQueueCapacity);
  NamedThread worker_;
  std::atomic<bool> worker_running_{false};
  std::atomic<bool> carrying_{false};
  std::atomic<bool> stopping_{false};
};

// The client's two reports as the recorders of monitoring/record.h. Anything thrown inside (memory exhaustion) is
// swallowed: reporting never fails its caller. Any thread.
CommandFailureRecorder command_failure_recorder(std::shared_ptr<TelemetryClient> client);
WarningRecorder warning_recorder(std::shared_ptr<TelemetryClient> client);

}  // namespace tovanta::monitoring
