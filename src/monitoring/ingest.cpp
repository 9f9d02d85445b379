// The ingest queue, its worker thread and the HTTP exchange with the ingest endpoint.

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/http_status.h"
#include "core/log.h"
#include "core/text.h"
#include "monitoring/client.h"
#include "monitoring/origin.h"

namespace tovanta::monitoring {

namespace {

using namespace std::chrono_literals;

// Upper limit for a wait requested by the server, so a large Retry-After cannot hold the worker
// for longer than half an hour per attempt.
constexpr std::int64_t kMaxRetryWaitSeconds = 1800;
constexpr std::size_t kEmptyBodyBytes = 13;  // {"events":[]}

std::string status_text(int status) {
  const auto reason = http::http_reason_phrase(status);
  return std::to_string(status) + " " + std::string(reason ? *reason : "<unknown status code>");
}

std::string_view trim_ows(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Accepts an optional sign followed by digits and nothing else. "+5" gives 5 and "-3" gives -3,
// which retry_after_seconds later raises to 0; an empty text or a lone sign gives nothing.
std::optional<std::int64_t> parse_signed_seconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Only the clamped value matters: anything beyond the limit counts as the limit.
  std::int64_t value = 0;
  for (const char c : text) {
    // Capping at each digit keeps the value at 1801 or less, so a long run of digits cannot
    // overflow. "9999" goes 9, 99, 999, 1801.
    value = std::min<std::int64_t>(value * 10 + (c - '0'), kMaxRetryWaitSeconds + 1);
  }
  return negative ? -value : value;
}

int two_digits(std::string_view text) {
  // -1 marks anything but two digits; the range checks in parse_imf_fixdate then reject it.
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Turns March into month 0 and February into month 11; the 153/5 slope reproduces the 31 and 30
  // day month lengths. For 6 November the shifted month is 8, giving 1226 / 5 + 6 - 1 = 250.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. For 6 November 1994:
  // 4 * 146097 + 144155 - 719468 = 9075.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970.
std::optional<std::int64_t> parse_imf_fixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test comes first, so the fixed offsets used from here on lie inside the text.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  // The weekday has to be a known name but is not compared with the date.
  if (std::ranges::find(kDays, text.substr(0, 3)) == kDays.end()) return std::nullopt;
  const auto month = std::ranges::find(kMonths, text.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  const int day = two_digits(text.substr(5, 2));
  const int hour = two_digits(text.substr(17, 2));
  const int minute = two_digits(text.substr(20, 2));
  const int second = two_digits(text.substr(23, 2));
  int year = 0;
  const auto year_text = text.substr(12, 4);
  const auto [end, error] = std::from_chars(year_text.data(), year_text.data() + 4, year);
  if (error != std::errc() || end != year_text.data() + 4) return std::nullopt;
  // Second 60 is let through for a leap second and counts as the first second of the next minute.
  if (day < 1 || day > 31 || hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 61)
    return std::nullopt;
  const auto month_number = static_cast<unsigned>(month - kMonths.begin() + 1);
  // The example date above gives 9075 * 86400 + 31777 = 784111777.
  return days_from_civil(year, month_number, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

// Reads a Retry-After value, which is either a number of seconds or an HTTP date, and returns a
// wait of 0 to 1800 s. Nothing is returned when neither form fits, and send_ingest_batch then
// picks its own wait.
std::optional<std::int64_t> retry_after_seconds(std::string_view value, std::int64_t now_unix_ms) {
  if (!std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 32 && c <= 126); })) return std::nullopt;
  const auto trimmed = trim_ows(value);
  std::optional<std::int64_t> seconds = parse_signed_seconds(trimmed);
  if (!seconds) {
    const auto moment = parse_imf_fixdate(trimmed);
    if (!moment) return std::nullopt;
    const std::int64_t until_ms = *moment * 1000 - now_unix_ms;
    // A date in the past means no wait. A future one is rounded down to whole seconds, so 2500 ms
    // ahead becomes 2.
    seconds = until_ms <= 0 ? 0 : until_ms / 1000;
  }
  return std::clamp<std::int64_t>(*seconds, 0, kMaxRetryWaitSeconds);
}

// ---- queue and worker ----

void TelemetryClient::enqueue_monitoring_event(MonitoringEvent event) {
  if (!monitoring_consent_enabled()) return;
  // Read before the event is moved away, because the drop messages below need it.
  const std::string code = monitoring_event_code(event);
  auto reduced = reduce_monitoring_event(std::move(event));
  if (!reduced) {
    log::warn(kLogTarget, "[monitoring] ingest event over {}B even reduced; dropped {}", kMaxEventBytes, code);
    return;
  }
  // The credentials are fixed here rather than at send time, so an event goes out under those that
  // were current when it was reported, even if they change while it is queued.
  IngestQueueItem item{current_monitoring_auth(), std::move(*reduced)};
  // The worker thread starts with the first event that gets this far. If the start fails, the
  // queue is closed before try_send runs, so this event and later ones end in the closed case.
  std::call_once(worker_started_, [this] { start_monitoring_ingest_worker(); });
  switch (queue_->try_send(std::move(item))) {
    case QueueOffer::sent:
      break;
    case QueueOffer::full:
      log::warn(kLogTarget, "[monitoring] ingest queue full; dropped {}", code);
      break;
    case QueueOffer::closed:
      log::warn(kLogTarget, "[monitoring] ingest worker gone; dropped {}", code);
      break;
  }
}

void TelemetryClient::start_monitoring_ingest_worker() {
  auto thread = spawn_thread("monitoring-ingest", kDefaultStackSize, [this] { run_monitoring_ingest_worker(); });
  if (!thread) {
    log::warn(kLogTarget, "[monitoring] ingest worker spawn failed: {}", thread.error());
    // No receiver will ever come, so closing makes senders fail at once instead of filling the
    // queue.
    queue_->close();
    return;
  }
  worker_ = std::move(*thread);
  worker_running_ = true;
}

bool TelemetryClient::worker_idle() const {
  // Idle means there is no worker, or it is blocked on an empty queue and holds no event set aside
  // from the previous batch. A worker that is sleeping, holding or sending is not waiting in
  // receive and so counts as busy.
  return !worker_running_.load() || (queue_->receiver_waiting() && !carrying_.load());
}

std::int64_t TelemetryClient::seconds_since(platform::MonoTime start) const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - start).count();
}

// Each round takes one event, gathers others with the same credentials, waits for a target, stamps
// the batch, splits it by size and delivers the parts in order. The loop ends when the queue is
// closed or stopping_ is set.
void TelemetryClient::run_monitoring_ingest_worker() {
  const auto client = build_ingest_http_client(5s);
  std::optional<IngestQueueItem> carried;
  for (;;) {
    std::optional<IngestQueueItem> next;
    if (carried) {
      next = std::move(carried);
      // A moved-from optional still counts as filled, so without the reset the same slot would be
      // taken again in the next round.
      carried.reset();
      carrying_ = false;
    } else {
      next = queue_->receive();
    }
    if (!next || stopping_) return;
    // With no HTTP client the loop keeps draining and discarding events, so the queue does not
    // fill up.
    if (!client) continue;

    // A short pause lets a burst of events gather, so they travel in one request instead of
    // several.
    clock_->sleep_for(200ms);
    const auto auth = next->auth;
    std::vector<MonitoringEvent> batch;
    batch.push_back(std::move(next->event));
    while (batch.size() < kMaxBatchEvents) {
      auto more = queue_->try_receive();
      if (!more) break;
      // A request carries one Authorization header, so a batch cannot mix credentials. The odd
      // event starts the next batch, which keeps the order: events queued under A, A, B, A go out
      // as [A, A], [B], [A].
      if (more->auth != auth) {
        carried = std::move(more);
        carrying_ = true;
        break;
      }
      batch.push_back(std::move(more->event));
    }

    // Giving up drops this batch but not an event in carried, which gets its own wait in the next
    // round.
    if (!wait_for_target(batch.size())) continue;
    // Stamped before the sizes are measured below, so that the added fields count towards the body
    // limit.
    stamp_release_and_environment(batch, monitoring_config_snapshot());
    stamp_device_id(batch, current_monitoring_device_id());

    std::vector<std::vector<MonitoringEvent>> bodies(1);
    std::size_t estimate = kEmptyBodyBytes;
    for (auto& event : batch) {
      // The extra byte is for the separating comma. Two events of 100 bytes are estimated at 13 +
      // 101 + 101 = 215, one more than the real 214. An event whose size is unknown counts as the
      // largest allowed.
      const std::size_t size = monitoring_event_json_size(event).value_or(kMaxEventBytes) + 1;
      // The test for an empty body lets an event that exceeds the limit alone still go out, in a
      // body of its own, instead of opening empty bodies before it.
      if (!bodies.back().empty() && estimate + size > kMaxBodyBytes) {
        bodies.emplace_back();
        estimate = kEmptyBodyBytes;
      }
      estimate += size;
      bodies.back().push_back(std::move(event));
    }
    for (const auto& body : bodies) {
      // Checked between bodies, so a shutdown does not have to wait for the rest of a split batch.
      if (stopping_) return;
      deliver_ingest_batch(*client, body, auth);
    }
  }
}

// Polls once a second for about a minute. Withdrawn consent or a shutdown ends the wait early, and
// the events are dropped in those cases too.
bool TelemetryClient::wait_for_target(std::size_t events) {
  const auto started = clock_->now();
  for (;;) {
    if (!monitoring_consent_enabled() || stopping_) break;
    if (current_ingest_target()) return true;
    if (seconds_since(started) > 59) break;
    clock_->sleep_for(1s);
  }
  log::info(kLogTarget, "[monitoring] no ingest target; dropped {} event(s)", events);
  return false;
}

// Waits the given time in one-second slices, so a shutdown or a vanished target is noticed within
// about a second even during a long hold. False means the caller must give the events up; the drop
// has then been logged here.
bool TelemetryClient::hold_with_target_checks(std::int64_t seconds, std::string_view gated_line, std::size_t events) {
  const auto started = clock_->now();
  for (;;) {
    // Tested before the elapsed time, so even a hold of 0 seconds confirms that sending is still
    // allowed.
    if (!current_ingest_target() || stopping_) {
      log::info(kLogTarget, "[monitoring] {}; dropped {} event(s)", gated_line, events);
      return false;
    }
    if (seconds_since(started) >= seconds) return true;
    clock_->sleep_for(1s);
  }
}

// ---- HTTP exchange ----

std::optional<IngestHttpClient> TelemetryClient::build_ingest_http_client(std::chrono::seconds timeout) const {
  // An unset factory is turned into an ordinary error and takes the same path as a failed build.
  auto http = make_http_ ? make_http_() : fail("no HTTP client");
  if (!http) {
    log::warn(kLogTarget, "[monitoring] ingest client build failed: {}", http.error());
    return std::nullopt;
  }
  return IngestHttpClient{std::shared_ptr<platform::HttpClient>(std::move(*http)), timeout};
}

// Makes up to max_attempts requests and reports how the last one ended. Busy or failing servers
// are retried here; a missing route, an unreachable host and an oversized body go back to
// deliver_ingest_batch, which holds or splits the events.
IngestOutcome TelemetryClient::send_ingest_batch(const IngestHttpClient& client,
                                                 const std::vector<MonitoringEvent>& events, int max_attempts,
                                                 const std::optional<MonitoringAuth>& auth) {
  Json envelope = Json::object();
  envelope["events"] = Json::array();
  for (const auto& event : events) envelope["events"].push_back(event);
  const std::string body = compact_json(envelope);
  const std::size_t count = events.size();

  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    // Read again for each attempt, because the target can change or disappear during the backoff.
    const auto target = current_ingest_target();
    if (!target) {
      log::info(kLogTarget, "[monitoring] ingest gated off; dropped {} event(s)", count);
      return IngestOutcome::dropped;
    }
    const auto parsed = parse_monitoring_origin(*target);
    const auto target_origin = parsed ? url_origin(*parsed) : std::nullopt;

    platform::HttpRequest request;
    request.method = "POST";
    // The request goes to the URL rebuilt from the parsed parts, so the origin compared with the
    // token's below is the one contacted. An unparsable target is used as it stands, but it has no
    // origin and therefore gets no token.
    request.url = parsed ? parsed->text() : *target;
    request.body = body;
    request.timeout = client.timeout;
    request.follow_redirects = false;  // the token must not travel to wherever a redirect points
    request.headers.push_back({"Content-Type", "application/json"});
    if (auth) {
      // The token goes only to the origin it is bound to. On a mismatch the events are still sent,
      // without credentials.
      if (target_origin && *target_origin == auth->origin) {
        request.headers.push_back({"Authorization", "Bearer " + auth->token, true});
      } else {
        log::warn(kLogTarget, "[monitoring] ingest bearer withheld: target origin {} is not the token origin {}",
                  text::debug_form(target_origin), auth->origin);
      }
    }

    auto response = client.http->send(request);
    if (!response) {
      log::info(kLogTarget, "[monitoring] ingest unreachable: {} ({} event(s))", response.error(), count);
      return IngestOutcome::unreachable;
    }
    const int status = response->status;
    if (status >= 200 && status <= 299) return IngestOutcome::delivered;
    if (status == 404 || status == 405) {
      log::info(kLogTarget, "[monitoring] ingest route not available (HTTP {}); holding {} event(s)",
                status_text(status), count);
      return IngestOutcome::route_missing;
    }
    if (status == 413) {
      log::info(kLogTarget, "[monitoring] ingest body too large (HTTP {}) for {} event(s)", status_text(status), count);
      return IngestOutcome::too_large;
    }
    // Too many requests and server errors may pass with time; other statuses that get here,
    // redirects included, would repeat and end in a drop.
    const bool retryable = status == 429 || (status >= 500 && status <= 599);
    if (!retryable || attempt == max_attempts) {
      log::warn(kLogTarget, "[monitoring] ingest dropped {} event(s): HTTP {}", count, status_text(status));
      return IngestOutcome::dropped;
    }
    std::optional<std::int64_t> wait;
    if (const auto header = response->header("Retry-After")) {
      wait = retry_after_seconds(*header, clock_->unix_time_ms());
    }
    // Without a usable Retry-After the wait equals the attempt number: with three attempts, 1 s
    // and then 2 s.
    const std::int64_t seconds = wait.value_or(attempt);
    log::warn(kLogTarget, "[monitoring] ingest HTTP {} attempt {}; waiting {}s", status_text(status), attempt, seconds);
    if (!hold_with_target_checks(seconds, "ingest gated off while backing off", count)) {
      return IngestOutcome::dropped;
    }
  }
  // Reached only when max_attempts is below 1, since the last attempt returns inside the loop.
  return IngestOutcome::dropped;
}

// Repeats send_ingest_batch until the events are delivered or given up. It runs on the worker
// thread and blocks it, so later events pile up in the bounded queue while this one is holding.
void TelemetryClient::deliver_ingest_batch(const IngestHttpClient& client, const std::vector<MonitoringEvent>& events,
                                           const std::optional<MonitoringAuth>& auth) {
  if (events.empty()) return;
  const auto started = clock_->now();
  std::optional<platform::MonoTime> first_unreachable;
  std::uint32_t unreachable_count = 0;
  for (;;) {
    switch (send_ingest_batch(client, events, 3, auth)) {
      case IngestOutcome::delivered:
        if (unreachable_count > 0) {
          log::info(kLogTarget, "[monitoring] ingest reachable again; delivered {} held event(s)", events.size());
        }
        return;
      case IngestOutcome::dropped:
        return;
      case IngestOutcome::too_large: {
        if (events.size() == 1) {
          log::warn(kLogTarget, "[monitoring] ingest dropped 1 event: HTTP {} for a single event", status_text(413));
          return;
        }
        // The first half gets the extra event, so 5 split into 3 and 2. Both halves are smaller
        // than the whole, which ends the recursion at single events, and sending the first half
        // first keeps the order.
        const auto half = static_cast<std::ptrdiff_t>((events.size() + 1) / 2);
        deliver_ingest_batch(client, {events.begin(), events.begin() + half}, auth);
        deliver_ingest_batch(client, {events.begin() + half, events.end()}, auth);
        return;
      }
      case IngestOutcome::route_missing: {
        // Measured from the start of this delivery, so the holds add up to about half an hour
        // before the events are dropped.
        const std::int64_t elapsed = seconds_since(started);
        if (elapsed > 1799) {
          log::warn(kLogTarget, "[monitoring] ingest route still missing after {}s; dropped {} event(s)", elapsed,
                    events.size());
          return;
        }
        if (!hold_with_target_checks(60, "ingest gated off while holding", events.size())) return;
        break;
      }
      case IngestOutcome::unreachable: {
        // The ten-minute limit runs from the first unreachable result and is not restarted by
        // other outcomes in between.
        if (!first_unreachable) first_unreachable = clock_->now();
        const std::int64_t elapsed = seconds_since(*first_unreachable);
        if (elapsed > 599) {
          log::warn(kLogTarget, "[monitoring] ingest unreachable for {}s; gave up holding, dropped {} event(s)",
                    elapsed, events.size());
          return;
        }
        if (unreachable_count < std::numeric_limits<std::uint32_t>::max()) ++unreachable_count;
        // Logged for the first failure only, so a long outage does not fill the log at this level.
        if (unreachable_count == 1) {
          log::warn(kLogTarget, "[monitoring] ingest unreachable; holding {} event(s)", events.size());
        }
        // The hold grows by 5 s per failure up to a ceiling: 5, 10, 15, 20, 25, 30, 30 and so on.
        const std::int64_t hold = std::min<std::int64_t>(5 * static_cast<std::int64_t>(unreachable_count), 30);
        if (!hold_with_target_checks(hold, "ingest gated off while holding", events.size())) return;
        break;
      }
    }
  }
}

}  // namespace tovanta::monitoring
