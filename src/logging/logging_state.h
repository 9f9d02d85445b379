#pragma once
// The log store of the web interface: a ring of the newest 1000 records above a minimum level. Every accepted
// record is also written as one line to the session log and, when switched on, to the file log. Nothing of it
// is persisted; each start begins empty, at level debug, with the file log off.
//
// Locks: the ring first; the other three fields are each locked alone, for one read or write, never two at once.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "logging/log_entry.h"
#include "logging/session_log.h"
#include "platform/clock.h"

namespace tovanta::logging {

class LoggingState {
 public:
  static constexpr std::size_t max_entries = 1000;

  // `clock` must outlive the state.
  LoggingState(const platform::Clock& clock, std::shared_ptr<SessionLog> session_log);

  const platform::Clock& clock() const { return clock_; }
  SessionLog& session_log() const { return *session_log_; }

  LogLevel min_level() const;
  void set_min_level(LogLevel level);
  bool file_logging_enabled() const;
  void set_file_logging_enabled(bool enabled);
  std::optional<std::filesystem::path> log_file_path() const;
  void set_log_file_path(std::optional<std::filesystem::path> path);

  // Runs `read` on the ring (oldest first) with the ring locked; no record is added meanwhile.
  template <class F>
  decltype(auto) with_entries(F&& read) const {
    std::lock_guard lock(entries_mutex_);
    return std::forward<F>(read)(std::as_const(entries_));
  }

  // Removes every record; returns how many there were.
  std::size_t clear();

 private:
  friend void add_log_entry(LoggingState& state, LogLevel level, std::string source, std::string message,
                            std::optional<Json> details);

  const platform::Clock& clock_;
  std::shared_ptr<SessionLog> session_log_;

  mutable std::mutex entries_mutex_;
  std::deque<LogEntry> entries_;
  // Held from the ring update through both file writes; taken while the ring is locked, so the files get their
  // lines in ring order while readers of the ring wait for no file.
  std::mutex file_writes_mutex_;
  mutable std::mutex min_level_mutex_;
  LogLevel min_level_ = LogLevel::debug;
  mutable std::mutex file_logging_mutex_;
  bool file_logging_enabled_ = false;
  mutable std::mutex log_file_path_mutex_;
  std::optional<std::filesystem::path> log_file_path_;
};

// Stores one record (unless it is below the minimum level) and writes its lines. Never fails: a file that cannot
// be written loses the line, the record stays in the ring. JSON null details count as none.
void add_log_entry(LoggingState& state, LogLevel level, std::string source, std::string message,
                   std::optional<Json> details);

// "[timestamp] [LEVEL] [source] message" with " | {details}" (session log) or " | Details: {details}" (file log)
// when the record has details, and a line feed.
std::string session_log_line(const LogEntry& entry);
std::string file_log_line(const LogEntry& entry);

}  // namespace tovanta::logging
