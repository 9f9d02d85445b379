/*
 * Passes log records from any thread to one process-wide sink. The level and the sink live in a
 * shared Facade: the level is an atomic, so a record that does not pass costs no lock, and the
 * sink pointer is copied under the mutex. The rest turns filter and style texts into settings and
 * builds the console sink on spdlog.
 */
#include "core/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <mutex>

#include "core/text.h"

namespace tovanta::log {
namespace {

struct Facade {
  std::mutex mutex;
  std::shared_ptr<Sink> sink;
  std::atomic<int> max_level{0};  // 0: nothing passes
};

Facade& facade() {
  static Facade instance;
  return instance;
}

// Needs a switch, not a cast: spdlog numbers its levels upwards with severity, while Level counts
// from error = 1 to trace = 5.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::error:
      return spdlog::level::err;
    case Level::warn:
      return spdlog::level::warn;
    case Level::info:
      return spdlog::level::info;
    case Level::debug:
      return spdlog::level::debug;
    case Level::trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

class ConsoleSink final : public Sink {
 public:
  explicit ConsoleSink(Style style) {
    const auto mode = style == Style::always  ? spdlog::color_mode::always
                      : style == Style::never ? spdlog::color_mode::never
                                              : spdlog::color_mode::automatic;
    sink_ = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    // The Z is literal text, true because the formatter is told to use UTC. The level between %^
    // and %$ is coloured, and %n prints the record's target.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v",
                                                                     spdlog::pattern_time_type::utc));
  }
  void write(const Record& record) override {
    // The message holds views into the record, which stay valid because log() is called before
    // write returns. The _mt sink does its own locking, as Sink::write requires.
    const spdlog::details::log_msg msg(spdlog::string_view_t(record.target.data(), record.target.size()),
                                       to_spdlog(record.level),
                                       spdlog::string_view_t(record.message.data(), record.message.size()));
    sink_->log(msg);
  }

 private:
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink_;
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "error";
    case Level::warn:
      return "warn";
    case Level::info:
      return "info";
    case Level::debug:
      return "debug";
    case Level::trace:
      return "trace";
  }
  return "info";
}

void install(std::shared_ptr<Sink> sink, std::optional<Level> max_level) {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  f.sink = std::move(sink);
  f.max_level.store(max_level ? static_cast<int>(*max_level) : 0);
}

void uninstall() { install(nullptr, std::nullopt); }

// With max_level 0 even error (1) fails the test. Relaxed order is enough, since the sink itself
// is read under the mutex.
bool enabled(Level level) { return static_cast<int>(level) <= facade().max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::shared_ptr<Sink> sink;
  {
    auto& f = facade();
    std::lock_guard lock(f.mutex);
    sink = f.sink;
  }
  // Called after the lock is released, so a slow sink does not hold up other threads' access to
  // the facade. The copied pointer keeps the sink alive if another thread uninstalls it meanwhile.
  if (sink) sink->write(Record{target, level, message});
}

std::optional<Level> parse_filter(const std::optional<std::string>& filter) {
  if (!filter) return kDefaultLevel;
  const std::string value = text::to_lower(*filter);
  if (value == "off") return std::nullopt;
  // "WARN" arrives here as "warn" and matches; "warning" matches no name and falls through to the
  // default.
  for (Level level : {Level::error, Level::warn, Level::info, Level::debug, Level::trace})
    if (value == level_name(level)) return level;
  return kDefaultLevel;
}

Style parse_style(const std::optional<std::string>& style) {
  if (!style) return Style::automatic;
  const std::string value = text::to_lower(*style);
  if (value == "always") return Style::always;
  if (value == "never") return Style::never;
  return Style::automatic;
}

std::shared_ptr<Sink> make_console_sink(Style style) { return std::make_shared<ConsoleSink>(style); }

}  // namespace tovanta::log
