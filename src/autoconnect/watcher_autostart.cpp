/*
 * Adds, removes and looks up the entries that start the watcher helper, and logs how each change
 * went. The set_ functions work out the launch command if something is to be added, call the
 * WatcherAutostart port and turn its result into a log line and a status. ToolWatcherAutostart
 * implements that port by running reg and schtasks and judging them by exit code alone. An
 * addition that exits nonzero is an error, whereas a removal that does so counts as skipped.
 */
#include "autoconnect/watcher_autostart.h"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "core/text.h"

namespace tovanta::autoconnect {

std::string exit_status_text(std::uint32_t code) {
  // Codes with the highest bit set read better in hexadecimal: 0xc0000005 gives "exit code:
  // 0xc0000005", while 1 gives "exit code: 1".
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

namespace {

Result<HelperLaunch> helper_launch(const platform::SystemFacts& system) {
  const auto executable = system.executable_path();
  // The lookup gives no reason when it has no path, so the text is that of a fixed error code.
  if (!executable) return fail(fmt::format("failed to resolve current exe: {}", text::os_error_text(ENOENT)));
  return HelperLaunch{*executable, std::string(kWatcherHelperSwitch)};
}

std::string windows_command_line(const HelperLaunch& launch) {
  // The quotes keep a path with blanks in one piece; without them "C:\My Apps\a.exe" would be
  // split at the blank when the entry is started.
  return fmt::format("\"{}\" {}", launch.executable.string(), launch.switch_text);
}

// reg and schtasks, each started without a console window and waited for.
class ToolWatcherAutostart final : public WatcherAutostart {
 public:
  explicit ToolWatcherAutostart(std::shared_ptr<platform::ProcessRunner> runner) : runner_(std::move(runner)) {}

  Status add_run_entry(const HelperLaunch& launch) override {
    // With /f an existing value is overwritten without a prompt, so repeating the call is harmless
    // and reg does not wait for an answer.
    return add("reg", {"add", std::string(kRunKey), "/v", std::string(kRunValueName), "/t", "REG_SZ", "/d",
                       windows_command_line(launch), "/f"});
  }
  Result<EntryChange> remove_run_entry() override {
    return remove("reg", {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"});
  }
  bool run_entry_exists() override {
    return succeeds("reg", {"query", std::string(kRunKey), "/v", std::string(kRunValueName)});
  }
  Result<EntryChange> add_minute_task(const HelperLaunch& launch) override {
    // /SC MINUTE with /MO 1 repeats the task at one-minute intervals, and /F replaces a task of
    // the same name instead of asking.
    if (auto added = add("schtasks", {"/Create", "/TN", std::string(kHelperTaskName), "/TR",
                                      windows_command_line(launch), "/SC", "MINUTE", "/MO", "1", "/F"});
        !added)
      return fail(added.error());
    return EntryChange::changed;
  }
  Result<EntryChange> remove_minute_task() override {
    return remove("schtasks", {"/Delete", "/TN", std::string(kHelperTaskName), "/F"});
  }
  bool minute_task_exists() override { return succeeds("schtasks", {"/Query", "/TN", std::string(kHelperTaskName)}); }

 private:
  // The exit code, or "failed to run {tool} command: {}" when the tool cannot be started.
  Result<std::uint32_t> run(const std::string& tool, std::vector<std::string> args) {
    auto output = runner_->run({.program = tool, .args = std::move(args), .creation_flags = kCreateNoWindow});
    if (!output) return fail(fmt::format("failed to run {} command: {}", tool, output.error()));
    // The unsigned form is what exit_status_text tests for its highest bit; a code of -1 becomes
    // 0xffffffff.
    return static_cast<std::uint32_t>(output->exit_code);
  }
  Status add(const std::string& tool, std::vector<std::string> args) {
    auto code = run(tool, std::move(args));
    if (!code) return fail(code.error());
    if (*code != 0) return fail(fmt::format("{} command failed with status {}", tool, exit_status_text(*code)));
    return {};
  }
  // The exit code does not say why a removal was refused, so a nonzero one is taken as nothing
  // removed. An error comes back just when the tool could not be run.
  Result<EntryChange> remove(const std::string& tool, std::vector<std::string> args) {
    auto code = run(tool, std::move(args));
    if (!code) return fail(code.error());
    return *code == 0 ? EntryChange::changed : EntryChange::skipped;
  }
  // A tool that cannot be run gives the same false as an entry that is not there.
  bool succeeds(const std::string& tool, std::vector<std::string> args) {
    auto code = run(tool, std::move(args));
    return code && *code == 0;
  }

  std::shared_ptr<platform::ProcessRunner> runner_;
};

}  // namespace

Result<std::string> watcher_helper_command_line(const platform::SystemFacts& system) {
  auto launch = helper_launch(system);
  if (!launch) return fail(launch.error());
  return windows_command_line(*launch);
}

Status set_watcher_autostart(const AutostartServices& services, bool enabled) {
  if (enabled) {
    auto launch = helper_launch(*services.system);
    if (!launch) return fail(launch.error());
    append_watcher_log(services.files, "registering autostart for watcher helper");
    // A failure returns before the success line is logged, so the log then ends with the
    // "registering" line.
    if (auto added = services.entries->add_run_entry(*launch); !added) return added;
    append_watcher_log(services.files, "autostart registry update succeeded: enabled=true");
    return {};
  }
  auto removed = services.entries->remove_run_entry();
  if (!removed) return fail(removed.error());
  append_watcher_log(services.files, *removed == EntryChange::changed
                                         ? "autostart registry update succeeded: enabled=false"
                                         : "autostart registry delete skipped or value missing");
  return {};
}

Status set_watcher_scheduled_task(const AutostartServices& services, bool enabled) {
  if (enabled) {
    auto launch = helper_launch(*services.system);
    if (!launch) return fail(launch.error());
    append_watcher_log(services.files, fmt::format("registering scheduled task: name={}", kHelperTaskName));
    auto added = services.entries->add_minute_task(*launch);
    if (!added) return fail(added.error());
    // A port may answer skipped when it has nothing to run a minute task; that is logged and still
    // counts as success.
    append_watcher_log(services.files, *added == EntryChange::changed
                                           ? "scheduled task update succeeded: enabled=true"
                                           : "scheduled task skipped: no user service manager, the logon entry starts "
                                             "the watcher helper");
    return {};
  }
  auto removed = services.entries->remove_minute_task();
  if (!removed) return fail(removed.error());
  append_watcher_log(services.files, *removed == EntryChange::changed
                                         ? "scheduled task update succeeded: enabled=false"
                                         : "scheduled task delete skipped or task missing");
  return {};
}

bool watcher_autostart_registered(const AutostartServices& services) {
  // The task is queried just when the logon entry is missing, which saves starting a second tool.
  return services.entries->run_entry_exists() || services.entries->minute_task_exists();
}

std::shared_ptr<WatcherAutostart> make_tool_watcher_autostart(std::shared_ptr<platform::ProcessRunner> runner) {
  return std::make_shared<ToolWatcherAutostart>(std::move(runner));
}

}  // namespace tovanta::autoconnect
