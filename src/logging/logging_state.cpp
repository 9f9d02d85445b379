/*
 * Holds the ring of recent log records with its settings, and carries each new record from the
 * level check through the ring to the log files. add_log_entry builds the record, stores it and
 * formats its lines under the ring lock, then writes them under a separate lock for the files.
 * That second lock is taken before the first is released, which gives the files the order of the
 * ring. The settings have a mutex each, so reading one does not wait for the ring.
 */
#include "logging/logging_state.h"

#include <fmt/format.h>

#include "logging/file_io.h"
#include "logging/timestamp.h"

namespace tovanta::logging {
namespace {

std::string compact_details(const Json& details) { return json_text(details); }

// Both files share this layout and differ only in the label: with "Details: " a record ends in " |
// Details: " and its JSON, with an empty label in " | " and the JSON. Without details the suffix
// stays empty.
std::string log_line(const LogEntry& entry, std::string_view details_label) {
  std::string suffix;
  if (entry.details) suffix = fmt::format(" | {}{}", details_label, compact_details(*entry.details));
  return fmt::format("[{}] [{}] [{}] {}{}\n", entry.timestamp, level_upper_name(entry.level), entry.source,
                     entry.message, suffix);
}

}  // namespace

// The session log must not be null, since adding a record dereferences it unchecked.
LoggingState::LoggingState(const platform::Clock& clock, std::shared_ptr<SessionLog> session_log)
    : clock_(clock), session_log_(std::move(session_log)) {}

LogLevel LoggingState::min_level() const {
  std::lock_guard lock(min_level_mutex_);
  return min_level_;
}

void LoggingState::set_min_level(LogLevel level) {
  std::lock_guard lock(min_level_mutex_);
  min_level_ = level;
}

bool LoggingState::file_logging_enabled() const {
  std::lock_guard lock(file_logging_mutex_);
  return file_logging_enabled_;
}

void LoggingState::set_file_logging_enabled(bool enabled) {
  std::lock_guard lock(file_logging_mutex_);
  file_logging_enabled_ = enabled;
}

std::optional<std::filesystem::path> LoggingState::log_file_path() const {
  std::lock_guard lock(log_file_path_mutex_);
  return log_file_path_;
}

// add_log_entry holds this mutex while it writes to the file log, so a change of path waits for a
// running write and applies from the next one.
void LoggingState::set_log_file_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(log_file_path_mutex_);
  log_file_path_ = std::move(path);
}

// Size and removal share one lock, so the count is exact even while other threads add records. The
// files are left as they are.
std::size_t LoggingState::clear() {
  std::lock_guard lock(entries_mutex_);
  const std::size_t removed = entries_.size();
  entries_.clear();
  return removed;
}

std::string session_log_line(const LogEntry& entry) { return log_line(entry, ""); }

std::string file_log_line(const LogEntry& entry) { return log_line(entry, "Details: "); }

void add_log_entry(LoggingState& state, LogLevel level, std::string source, std::string message,
                   std::optional<Json> details) {
  if (level < state.min_level()) return;
  // Keeps the rule that stored details are never JSON null, so has_value alone tells whether there
  // is something to print.
  if (details && details->is_null()) details.reset();
  LogEntry entry{log_timestamp_now(state.clock_), level, std::move(source), std::move(message), std::move(details)};

  std::string session_line;
  std::optional<std::string> file_line;
  // Declared outside the inner block but locked inside it, so that it outlives the ring lock and
  // covers both writes below.
  std::unique_lock writes(state.file_writes_mutex_, std::defer_lock);
  {
    std::lock_guard lock(state.entries_mutex_);
    // Evicting before inserting keeps the ring at its limit: at 1000 records the oldest goes,
    // leaving 999, and the new one makes 1000 again.
    if (state.entries_.size() >= LoggingState::max_entries) state.entries_.pop_front();
    const LogEntry& stored = state.entries_.emplace_back(std::move(entry));
    // The lines are built while the ring is locked, because another thread could evict the stored
    // record as soon as it is released.
    session_line = session_log_line(stored);
    if (state.file_logging_enabled()) file_line = file_log_line(stored);
    writes.lock();  // before the ring is released: the files get their lines in ring order
  }

  append_session_log(*state.session_log_, session_line);
  if (!file_line) return;
  std::lock_guard path_lock(state.log_file_path_mutex_);
  if (state.log_file_path_) (void)write_file(*state.log_file_path_, *file_line, OpenMode::append_or_create);
}

}  // namespace tovanta::logging
