#pragma once
// The session log: "orvel.log", the log lines of one run of the application, in the development workspace (the
// folder above the front-end repository) where developers and agents read it. It is off unless an environment
// variable asks for it or a file of that name already lies in one of the searched folders. It is decided, and the
// file emptied, once per run at its first use; afterwards its path never changes.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/system_facts.h"

namespace tovanta::logging {

inline constexpr std::string_view kWorkspaceDirVariable = "TOVANTA_WORKSPACE_DIR";
inline constexpr std::string_view kSessionLogFileVariable = "TOVANTA_ORVEL_LOG_FILE";
inline constexpr std::string_view kAgentLogVariable = "TOVANTA_AGENT_LOG";
inline constexpr std::string_view kSessionLogFileName = "orvel.log";

// Where the session log looks for its place.
struct SessionLogSources {
  std::shared_ptr<const platform::Environment> environment;
  std::shared_ptr<const platform::SystemFacts> system;
  // The native project folder of the build, fixed when the program was built; absent when not recorded.
  std::optional<std::filesystem::path> recorded_project_dir;
  // Writes one line (line feed included) to standard error.
  std::function<void(std::string_view)> write_error_line;
};

// The sources of this process: the real standard error and the project folder this build was made from.
SessionLogSources process_session_log_sources(std::shared_ptr<const platform::Environment> environment,
                                              std::shared_ptr<const platform::SystemFacts> system);

// The folder that holds the default session log. Never fails and touches no file.
std::filesystem::path resolve_workspace_root(const SessionLogSources& sources);

// TOVANTA_AGENT_LOG is exactly "1" or "true" in any case.
bool agent_log_env_enabled(const platform::Environment& environment);
// TOVANTA_ORVEL_LOG_FILE is set (to anything), or TOVANTA_AGENT_LOG asks for the session log.
bool session_log_auto_create_enabled(const platform::Environment& environment);

// The set-once session-log state of one process. The first call of session_log_info or append_session_log
// opens it; callers on other threads wait for that and then read the path without a lock.
class SessionLog {
 public:
  explicit SessionLog(SessionLogSources sources) : sources_(std::move(sources)) {}
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  const SessionLogSources& sources() const { return sources_; }

 private:
  friend std::optional<std::filesystem::path> session_log_info(SessionLog& log);
  friend void append_session_log(SessionLog& log, std::string_view text);
  const std::optional<std::filesystem::path>& opened();

  SessionLogSources sources_;
  std::once_flag once_;
  std::optional<std::filesystem::path> path_;
};

// Opens the session log on first use; the path of the active session log, absent when there is none.
std::optional<std::filesystem::path> session_log_info(SessionLog& log);

// Opens the session log on first use, then appends `text` unchanged in one write. Never fails towards the caller:
// without an active session log, or when the file has gone, nothing is written.
void append_session_log(SessionLog& log, std::string_view text);

}  // namespace tovanta::logging
