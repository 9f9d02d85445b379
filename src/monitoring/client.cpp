/*
 * Decides whether telemetry may be sent, where to and with which credentials, and turns command
 * failures and warnings into events for the ingest queue. Consent lives in a file that is read
 * again on each check, backed by an in-memory flag that a withdrawal sets. Configuration,
 * credentials and device identifier each have their own shared mutex, and readers get copies, so
 * they hold no lock while using them. A report goes from a recorder through build_event, which
 * stamps the time, to enqueue_monitoring_event.
 */
#include "monitoring/client.h"

#include <mutex>
#include <system_error>

#include "config/service_hosts.h"
#include "core/log.h"
#include "core/text.h"
#include "monitoring/origin.h"

namespace tovanta::monitoring {

namespace {

constexpr std::size_t kMaxDeviceIdChars = 64;

std::string_view trim_white(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Past this check a non-blank character exists, so the search from the end cannot fail: for " ab
  // " first is 1, last is 2 and the length is 2 - 1 + 1 = 2.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::size_t utf8_chars(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes look like 10xxxxxx and are skipped, so a character counts once, at its
  // first byte: "é" is C3 A9 and adds 1.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Trimmed, an empty result counting as absent.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_white(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Accepts visible ASCII only, '!' (33) to '~' (126); one space, control character or non-ASCII
// byte inside rejects the whole token.
bool valid_token(std::string_view token) {
  return !token.empty() && std::ranges::all_of(token, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 33 && byte <= 126;
  });
}

}  // namespace

MonitoringConfig default_monitoring_config() {
  MonitoringConfig config;
  config.url = "https://" + std::string(config::kServiceHosts.service) + "/api/v1/admin/monitoring/ingest";
  config.release = std::string("halvorn@") + TOVANTA_APP_VERSION + "+orvel-tolvic.prod";
  config.environment = "production";
  config.enabled = true;
  return config;
}

std::optional<std::string> sanitize_monitoring_device_id(std::string_view text) {
  const auto trimmed = trim_white(text);
  // The limit counts characters, not bytes: 64 two-byte characters (128 bytes) pass. A longer
  // identifier is refused, not cut.
  if (trimmed.empty() || utf8_chars(trimmed) > kMaxDeviceIdChars) return std::nullopt;
  return std::string(trimmed);
}

// The constructor is private, which std::make_shared cannot reach, hence the plain new.
std::shared_ptr<TelemetryClient> TelemetryClient::create(TelemetryServices services) {
  return std::shared_ptr<TelemetryClient>(new TelemetryClient(std::move(services)));
}

TelemetryClient::TelemetryClient(TelemetryServices services)
    : clock_(std::move(services.clock)),
      folders_(std::move(services.folders)),
      make_http_(std::move(services.make_http)),
      config_(std::move(services.config)) {}

TelemetryClient::~TelemetryClient() {
  stopping_ = true;
  queue_->close();
  // A client that never started its worker has nothing to join. Otherwise the join must finish
  // before the members the thread uses are destroyed.
  if (worker_.joinable()) worker_.join();
}

bool TelemetryClient::monitoring_consent_enabled() const {
  // The flag outranks the file: after a withdrawal whose write failed, the file may still say
  // "true".
  if (consent_withdrawn_.load()) return false;
  const auto content = read_small_file(monitoring_consent_path(folders_));
  if (!content) return false;
  const auto value = trim_white(*content);
  return value == "true" || value == "1";
}

Status TelemetryClient::write_monitoring_consent(bool enabled) {
  const auto path = monitoring_consent_path(folders_);
  if (auto folder = ensure_parent_folder(path); !folder) return folder;
  // These words must stay in step with what monitoring_consent_enabled and the crash hook's
  // signal_consent_enabled accept; anything but "true" or "1" reads as no consent.
  return write_file_replacing(path, enabled ? "true" : "false");
}

std::optional<std::string> TelemetryClient::current_monitoring_device_id() {
  {
    std::shared_lock lock(device_id_mutex_);
    if (device_id_loaded_) return device_id_;
  }
  // First use: read the file without holding the lock; a concurrent setter wins over what was read.
  std::optional<std::string> loaded;
  if (auto content = read_small_file(monitoring_device_id_path(folders_))) {
    loaded = sanitize_monitoring_device_id(*content);
  }
  std::unique_lock lock(device_id_mutex_);
  if (!device_id_loaded_) {
    // Set even when the file gave nothing, so a missing or unusable identifier is not looked up on
    // each call.
    device_id_loaded_ = true;
    device_id_ = std::move(loaded);
  }
  return device_id_;
}

MonitoringConfig TelemetryClient::monitoring_config_snapshot() const {
  std::shared_lock lock(config_mutex_);
  return config_;
}

void TelemetryClient::apply_monitoring_configuration(std::optional<std::string> url, bool enabled,
                                                     std::optional<std::string> release,
                                                     std::optional<std::string> environment) {
  url = present(url);
  release = present(release);
  environment = present(environment);
  std::unique_lock lock(config_mutex_);
  // An absent url clears the old one and so stops sending, while an absent release or environment
  // below keeps its present value.
  config_.url = std::move(url);
  config_.enabled = enabled;
  if (release) config_.release = std::move(release);
  if (environment) config_.environment = std::move(environment);
}

std::optional<std::string> TelemetryClient::current_ingest_target() const {
  if (!monitoring_consent_enabled()) return std::nullopt;
  // One snapshot serves both tests, so `enabled` and `url` come from the same configuration even
  // if another thread replaces it meanwhile.
  const auto config = monitoring_config_snapshot();
  if (!config.enabled || !config.url) return std::nullopt;
  return config.url;
}

std::optional<MonitoringAuth> TelemetryClient::current_monitoring_auth() const {
  std::shared_lock lock(auth_mutex_);
  return auth_;
}

void TelemetryClient::set_auth(const std::optional<std::string>& token, const std::optional<std::string>& origin) {
  // Stays empty unless token and origin are both valid, and is stored either way: a missing or bad
  // half clears the earlier credentials instead of leaving them in use.
  std::optional<MonitoringAuth> accepted;
  if (token && origin) {
    const auto trimmed = trim_white(*token);
    const auto parsed = parse_monitoring_origin(*origin);
    const auto canonical = parsed ? url_origin(*parsed) : std::nullopt;
    if (valid_token(trimmed) && canonical) accepted = MonitoringAuth{std::string(trimmed), *canonical};
  }
  std::unique_lock lock(auth_mutex_);
  auth_ = std::move(accepted);
}

Status TelemetryClient::set_consent(bool enabled, const std::optional<std::string>& device_id) {
  std::optional<std::string> write_error;
  std::optional<std::string> keep;
  if (enabled) {
    if (auto written = write_monitoring_consent(true); written) {
      // Cleared only once the file says "true"; if the write fails, an earlier withdrawal stays in
      // force.
      consent_withdrawn_ = false;
    } else {
      write_error = written.error();
    }
    keep = device_id;
  } else {
    // The reverse order of enabling: the flag goes up first, so reporting stops at once, even if
    // the write below fails.
    consent_withdrawn_ = true;
    if (auto written = write_monitoring_consent(false); !written) write_error = written.error();
    clear_pending_fatal_report();
  }

  // `keep` is filled only when enabling, so a withdrawal ends with no identifier in memory and its
  // file removed. Enabling without a usable identifier does the same.
  const auto sanitized = keep ? sanitize_monitoring_device_id(*keep) : std::nullopt;
  {
    std::unique_lock lock(device_id_mutex_);
    device_id_loaded_ = true;
    device_id_ = sanitized;
  }
  const auto path = monitoring_device_id_path(folders_);
  if (sanitized) {
    // Failures to store or remove the identifier are ignored; the returned status speaks for the
    // consent file alone.
    if (ensure_parent_folder(path)) (void)write_file_replacing(path, *sanitized);
  } else {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }

  if (write_error) return fail("monitoring consent write failed: " + *write_error);
  return {};
}

MonitoringEvent TelemetryClient::build_event(std::string_view severity, std::string_view event_code,
                                             std::string_view message, std::string_view module, Json tags,
                                             Json extra) const {
  return build_monitoring_event(severity, event_code, message, module, std::move(tags), std::move(extra),
                                clock_->unix_time_ms());
}

void TelemetryClient::record_command_failure(std::string_view command, std::string_view error,
                                             const ContextPairs& pairs) {
  // Logged before the event is built, so the failure reaches the local log whether or not consent
  // allows sending.
  log::error(kLogTarget, "[monitoring][command] {} failed: {}", command, error);
  Json tags = Json::object();
  Json extra = Json::object();
  extra["orvel_command"] = text::utf8_lossy(command);
  extra["orvel_command_error_message"] = text::utf8_lossy(error);
  // Context pairs go in after the fixed keys, so a pair named "orvel_command" would replace that
  // entry in `extra`.
  for (const auto& [key, value] : pairs) {
    tags[text::utf8_lossy(key)] = text::utf8_lossy(value);
    extra[text::utf8_lossy(key)] = text::utf8_lossy(value);
  }
  const std::string message = "Orvel command failure [" + std::string(command) + "]: " + std::string(error);
  enqueue_monitoring_event(
      build_event("error", "ORVEL_COMMAND_FAILURE", message, command, std::move(tags), std::move(extra)));
}

void TelemetryClient::record_monitoring_warning(std::string_view event_code, std::string_view message, Json extra) {
  // The module must be read out before `extra` is moved into the event on the next line.
  const std::string module = monitoring_event_module(extra);
  enqueue_monitoring_event(build_event("warn", event_code, message, module, Json::object(), std::move(extra)));
}

// ---- the recorders ----

CommandFailureRecorder command_failure_recorder(std::shared_ptr<TelemetryClient> client) {
  // The recorder holds a share of the client and so keeps it alive as long as any copy of the
  // recorder exists; with a null client it does nothing.
  return [client = std::move(client)](std::string_view command, std::string_view error, const ContextPairs& pairs) {
    try {
      if (client) client->record_command_failure(command, error, pairs);
    } catch (...) {
    }
  };
}

WarningRecorder warning_recorder(std::shared_ptr<TelemetryClient> client) {
  return [client = std::move(client)](std::string_view event_code, std::string_view message, Json extra) {
    try {
      if (client) client->record_monitoring_warning(event_code, message, std::move(extra));
    } catch (...) {
    }
  };
}

}  // namespace tovanta::monitoring
