#pragma once
// The logging facade. A record is a target (module path such as "Tovanta::commands::window"), a level and a
// message. One process-wide sink receives every record that passes the maximum level; until a sink is installed
// records go nowhere.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovanta::log {

// Ordered from most to least severe, so `level <= max_level` passes.
enum class Level : std::uint8_t { error = 1, warn, info, debug, trace };

std::string_view level_name(Level level);  // "error", "warn", ...

struct Record {
  std::string_view target;
  Level level;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called on the logging thread; must be thread-safe.
  virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink (replacing any earlier one) and the maximum level; nullopt turns logging off.
void install(std::shared_ptr<Sink> sink, std::optional<Level> max_level);
// Removes the sink: records go nowhere again.
void uninstall();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::trace, target, format, std::forward<Args>(args)...);
}

// ---- console sink ---------------------------------------------------------------------------------------------

// The environment variables of the console sink: the level filter and the colour style.
inline constexpr std::string_view kFilterVariable = "TOVANTA_LOG";
inline constexpr std::string_view kStyleVariable = "TOVANTA_LOG_STYLE";
inline constexpr Level kDefaultLevel = Level::warn;

// A level filter text: "error", "warn", "info", "debug", "trace" (any case) or "off" (nullopt inside). Unknown or
// absent texts give the default level.
std::optional<Level> parse_filter(const std::optional<std::string>& filter);

enum class Style { automatic, always, never };
Style parse_style(const std::optional<std::string>& style);

// A sink that writes one line per record to standard error: time stamp, level, target, message.
std::shared_ptr<Sink> make_console_sink(Style style);

}  // namespace tovanta::log
