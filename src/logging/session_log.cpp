/*
 * Decides once per run where the session log lies, empties that file and then appends lines to it.
 * The first use of a SessionLog runs the search under call_once: an explicit path wins, then an
 * existing file, then a new file in the workspace root if the environment asks for one. The
 * outcome, including no log at all, is kept for the rest of the run. The path helpers find the
 * workspace root by looking for the two known folder names in the recorded project folder, the
 * working directory or the location of the executable.
 */
#include "logging/session_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "core/text.h"
#include "logging/file_io.h"

namespace tovanta::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFrontendFolder = "HalvornFrontend";
constexpr std::string_view kNativeFolder = "src-orvel";
constexpr int kWalkSteps = 6;
constexpr int kSearchedAncestors = 10;

// Whether the last whole component of `path` is `name`; never matches part of a name.
bool ends_with(const fs::path& path, std::string_view name) {
  fs::path last;
  // A path with a trailing slash ends in an empty component, so the last non-empty one is kept:
  // "/w/src-orvel/" still yields "src-orvel".
  for (const auto& component : path) {
    if (!component.empty()) last = component;
  }
  // For a bare root or an empty path the last component equals the root path, and neither counts
  // as a named folder.
  return last != path.root_path() && last.native() == name;
}

// At the top of a path there is no parent, so the path itself is returned and callers always have
// a folder to go on with.
fs::path parent_or_self(const fs::path& path) { return parent_folder(path).value_or(path); }

fs::path root_from_working_dir(const fs::path& cwd) {
  if (ends_with(cwd, kNativeFolder)) {
    // Both names must match before two levels are climbed: /w/HalvornFrontend/src-orvel gives /w,
    // but /w/src-orvel falls through and is returned unchanged.
    if (auto parent = parent_folder(cwd); parent && ends_with(*parent, kFrontendFolder)) return parent_or_self(*parent);
  }
  if (ends_with(cwd, kFrontendFolder)) return parent_or_self(cwd);
  return cwd;
}

// Climbs from the folder of the executable. From /w/HalvornFrontend/src-orvel/target/release/app
// it passes release and target, steps from src-orvel to HalvornFrontend and returns /w. Without a
// match it returns the folder reached after six steps, or the top if that comes sooner. An unknown
// executable gives an empty path.
fs::path root_from_executable(const std::optional<fs::path>& executable) {
  fs::path dir = executable ? parent_or_self(*executable) : fs::path();
  for (int step = 0; step < kWalkSteps; ++step) {
    // No else here: after stepping out of the native folder, the same pass must test the parent
    // for the front-end name before climbing further.
    if (ends_with(dir, kNativeFolder)) dir = parent_or_self(dir);
    if (ends_with(dir, kFrontendFolder)) return parent_or_self(dir);
    auto parent = parent_folder(dir);
    if (!parent) return dir;
    dir = std::move(*parent);
  }
  return dir;
}

// The first "orvel.log" that exists in `folder` or one of its ancestors (at most ten folders in all).
std::optional<fs::path> find_in_ancestors(fs::path folder) {
  for (int i = 0; i < kSearchedAncestors; ++i) {
    auto candidate = folder / kSessionLogFileName;
    if (path_exists(candidate)) return candidate;
    auto parent = parent_folder(folder);
    if (!parent) break;
    folder = std::move(*parent);
  }
  return std::nullopt;
}

// The order sets the priority: the workspace variable, the resolved root, the working directory
// with its ancestors, then the folder of the executable with its ancestors. The first file found
// wins, so a file near the working directory hides one near the executable.
std::optional<fs::path> find_existing_session_log(const SessionLogSources& sources) {
  if (auto dir = sources.environment->get(std::string(kWorkspaceDirVariable))) {
    if (auto candidate = fs::path(*dir) / kSessionLogFileName; path_exists(candidate)) return candidate;
  }
  if (auto candidate = resolve_workspace_root(sources) / kSessionLogFileName; path_exists(candidate)) return candidate;
  if (auto cwd = sources.system->current_dir()) {
    if (auto found = find_in_ancestors(*cwd)) return found;
  }
  if (auto executable = sources.system->executable_path()) {
    if (auto folder = parent_folder(*executable)) {
      if (auto found = find_in_ancestors(*folder)) return found;
    }
  }
  return std::nullopt;
}

// Returns a path only when the file has been created or emptied. Each failure is reported on
// standard error and leaves the session log off.
std::optional<fs::path> open_session_log(const SessionLogSources& sources) {
  const platform::Environment& env = *sources.environment;
  std::optional<fs::path> path;
  if (auto explicit_path = env.get(std::string(kSessionLogFileVariable))) {
    // An explicit path is taken without checking that it exists; the steps below create its folder
    // and file.
    path = fs::path(*explicit_path);
  } else if (auto found = find_existing_session_log(sources)) {
    // Reusing an existing file needs no switch: its mere presence turns the session log on.
    path = std::move(found);
  } else if (session_log_auto_create_enabled(env)) {
    path = resolve_workspace_root(sources) / kSessionLogFileName;
  }
  if (!path) return std::nullopt;

  // A plain file name can have an empty folder part, and then there is no folder to create.
  if (auto folder = parent_folder(*path); folder && !folder->empty()) {
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) {
      sources.write_error_line(fmt::format("[ORVEL LOG] Failed to create session log directory '{}': {}\n",
                                           folder->string(), text::os_error_text(error.value())));
      return std::nullopt;
    }
  }
  // Writing an empty text in replace mode drops the lines of the previous run and makes sure the
  // file exists, which the later appends require.
  if (auto created = write_file(*path, "", OpenMode::replace); !created) {
    sources.write_error_line(fmt::format("[ORVEL LOG] Failed to create/truncate session log file '{}': {}\n",
                                         path->string(), created.error()));
    return std::nullopt;
  }
  return path;
}

}  // namespace

SessionLogSources process_session_log_sources(std::shared_ptr<const platform::Environment> environment,
                                              std::shared_ptr<const platform::SystemFacts> system) {
  SessionLogSources sources{std::move(environment), std::move(system), std::nullopt, [](std::string_view line) {
                              // The length is passed because a string view need not end in a zero
                              // byte.
                              std::fwrite(line.data(), 1, line.size(), stderr);
                              std::fflush(stderr);
                            }};
#ifdef TOVANTA_NATIVE_PROJECT_DIR
  // Without this build setting the field stays absent, and resolve_workspace_root moves on to the
  // working directory.
  sources.recorded_project_dir = fs::path(TOVANTA_NATIVE_PROJECT_DIR);
#endif
  return sources;
}

fs::path resolve_workspace_root(const SessionLogSources& sources) {
  if (auto dir = sources.environment->get(std::string(kWorkspaceDirVariable))) return fs::path(*dir);
  if (sources.recorded_project_dir) {
    // Only the name of the parent is tested: a recorded /w/HalvornFrontend/src-orvel gives /w.
    // Under any other parent the record is ignored.
    if (auto parent = parent_folder(*sources.recorded_project_dir); parent && ends_with(*parent, kFrontendFolder)) {
      return parent_or_self(*parent);
    }
  }
  if (auto cwd = sources.system->current_dir()) return root_from_working_dir(*cwd);
  // Reached only when the working directory is unknown, since root_from_working_dir always gives
  // an answer.
  return root_from_executable(sources.system->executable_path());
}

bool agent_log_env_enabled(const platform::Environment& environment) {
  const auto value = environment.get(std::string(kAgentLogVariable));
  if (!value) return false;
  if (*value == "1") return true;
  constexpr std::string_view kTrue = "true";
  // Equal length keeps the index below in range and rejects longer values that merely begin with
  // "true".
  if (value->size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < kTrue.size(); ++i) {
    const char c = (*value)[i];
    // Lowers ASCII letters by hand, independent of the locale, so "TRUE" and "True" match while
    // "yes" does not.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kTrue[i]) return false;
  }
  return true;
}

bool session_log_auto_create_enabled(const platform::Environment& environment) {
  return environment.get(std::string(kSessionLogFileVariable)).has_value() || agent_log_env_enabled(environment);
}

const std::optional<fs::path>& SessionLog::opened() {
  // An absent path is a final result too, so a failed opening is not tried again. Other threads
  // wait here until path_ is set, and nothing changes it afterwards, which is why it can be read
  // without a lock.
  std::call_once(once_, [this] { path_ = open_session_log(sources_); });
  return path_;
}

std::optional<fs::path> session_log_info(SessionLog& log) { return log.opened(); }

void append_session_log(SessionLog& log, std::string_view text) {
  const auto& path = log.opened();
  // Appends only to an existing file, so a log deleted during the run is not created again. The
  // status is dropped because a lost line must not disturb the caller.
  if (path) (void)write_file(*path, text, OpenMode::append_existing);
}

}  // namespace tovanta::logging
