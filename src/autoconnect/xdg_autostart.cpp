/*
 * Registers and removes two ways of starting the helper on a Linux desktop: a desktop entry that
 * runs at login and a systemd user timer that fires every minute. Both live under the user's
 * configuration folder, which is worked out from the environment again on each call. The entry
 * texts take their command line from the two quoting functions, since each format has its own
 * escaping rules. The timer also needs a running user manager, which is told about changes through
 * systemctl.
 */
#include "autoconnect/xdg_autostart.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "core/private_file.h"
#include "core/text.h"

namespace tovanta::autoconnect {

namespace fs = std::filesystem;

// Escapes in two passes, for the quoted argument and then for the file's string value. The path
// /opt/a$b%c becomes "/opt/a\$b%c" after the first and "/opt/a\\$b%%c" after the second; a
// backslash in the path ends up as four.
std::string desktop_exec_value(const HelperLaunch& launch) {
  std::string quoted = "\"";
  for (const char c : launch.executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // The switch text stands outside the quotes, so a space in it would split it into several
  // arguments.
  quoted += "\" " + launch.switch_text;
  // Field codes first, then the escapes every string value of the file goes through (read back in reverse).
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '%':
        value += "%%";
        break;
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// One pass is enough here, as systemd undoes the quoting and escapes together. The path /opt/a b%c
// becomes "/opt/a b%%c": the quotes hold the space, and the doubled percent sign keeps systemd
// from reading a specifier.
std::string systemd_exec_start_value(const HelperLaunch& launch) {
  std::string value = "\"";
  for (const char c : launch.executable.string()) {
    switch (c) {
      case '"':
        value += "\\\"";
        break;
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      case '$':
        value += "$$";
        break;
      default:
        value += c;
    }
  }
  // The switch text is added without escaping, so it must hold no character that is special to
  // systemd.
  return value + "\" " + launch.switch_text;
}

namespace {

class XdgWatcherAutostart final : public WatcherAutostart {
 public:
  XdgWatcherAutostart(std::shared_ptr<const platform::Environment> environment,
                      std::shared_ptr<platform::ProcessRunner> runner)
      : environment_(std::move(environment)), runner_(std::move(runner)) {}

  Status add_run_entry(const HelperLaunch& launch) override {
    const auto config = config_home();
    // Without a usable configuration folder there is no path to try, so the failure is worded as a
    // missing file.
    if (!config) return fail(fmt::format("failed to write autostart file: {}", text::os_error_text(ENOENT)));
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=Tovanta Watcher\nExec=" + desktop_exec_value(launch) +
        "\nNoDisplay=true\n";
    return write_entry_file(*config / "autostart" / kAutostartDesktopFile, text);
  }

  Result<EntryChange> remove_run_entry() override {
    const auto config = config_home();
    if (!config) return EntryChange::skipped;
    // An unlink that does not succeed counts as skipped, not as an error.
    return remove_file(*config / "autostart" / kAutostartDesktopFile) ? EntryChange::changed : EntryChange::skipped;
  }

  bool run_entry_exists() override {
    const auto config = config_home();
    // Passing an error code keeps exists() from throwing; a failed lookup reads as absent.
    std::error_code ignored;
    return config && fs::exists(*config / "autostart" / kAutostartDesktopFile, ignored);
  }

  Result<EntryChange> add_minute_task(const HelperLaunch& launch) override {
    const auto units = units_folder();
    if (!units) return fail(fmt::format("failed to write autostart file: {}", text::os_error_text(ENOENT)));
    // Asked before anything is written, so a session without a user manager is left with no unit
    // files.
    if (!user_manager_running()) return EntryChange::skipped;
    // KillMode=process: the watcher and the application it starts live on after the helper ends.
    const std::string service = "[Unit]\nDescription=Halvorn AutoConnect Helper\n\n[Service]\nType=simple\nExecStart=" +
                                systemd_exec_start_value(launch) + "\nKillMode=process\n";
    // The timer names no unit, so systemd starts the service with the same base name; the two unit
    // names must keep matching.
    const std::string timer =
        "[Unit]\nDescription=Halvorn AutoConnect Helper\n\n[Timer]\nOnCalendar=minutely\n\n[Install]\n"
        "WantedBy=timers.target\n";
    if (auto written = write_entry_file(*units / kHelperServiceUnit, service); !written) return fail(written.error());
    if (auto written = write_entry_file(*units / kHelperTimerUnit, timer); !written) return fail(written.error());
    // The reload comes first so that the manager knows the new files; enable --now then links the
    // timer for later sessions and starts it at once. The first command that fails ends the loop,
    // with the files left in place.
    for (auto args : {std::vector<std::string>{"--user", "daemon-reload"},
                      std::vector<std::string>{"--user", "enable", "--now", std::string(kHelperTimerUnit)}}) {
      auto code = systemctl(std::move(args));
      if (!code) return fail(code.error());
      if (*code != 0) return fail(fmt::format("systemctl command failed with status {}", exit_status_text(*code)));
    }
    return EntryChange::changed;
  }

  Result<EntryChange> remove_minute_task() override {
    const auto units = units_folder();
    if (!units) return EntryChange::skipped;
    std::error_code ignored;
    // Either file alone is enough to go on, so a half-written pair is cleaned up too.
    if (!fs::exists(*units / kHelperTimerUnit, ignored) && !fs::exists(*units / kHelperServiceUnit, ignored))
      return EntryChange::skipped;
    const bool manager = user_manager_running();
    if (manager) {
      // Done while the unit files still exist, so that systemctl can read the timer's install
      // section. A non-zero exit is passed over, but when systemctl cannot be run the files stay
      // and a later call can try again.
      auto code = systemctl({"--user", "disable", "--now", std::string(kHelperTimerUnit)});
      if (!code) return fail(code.error());
    }
    remove_file(*units / kHelperTimerUnit);
    remove_file(*units / kHelperServiceUnit);
    // Without a manager nothing has loaded the units; a link left by an earlier enable goes with them.
    remove_file(*units / "timers.target.wants" / kHelperTimerUnit);
    // Makes the manager drop the definitions of the deleted files.
    if (manager) {
      auto code = systemctl({"--user", "daemon-reload"});
      if (!code) return fail(code.error());
    }
    return EntryChange::changed;
  }

  bool minute_task_exists() override {
    const auto units = units_folder();
    std::error_code ignored;
    // Looks at the enable link itself without following it, so a link whose timer file is gone
    // still counts, while a timer file that was never enabled does not.
    return units && fs::exists(fs::symlink_status(*units / "timers.target.wants" / kHelperTimerUnit, ignored));
  }

 private:
  std::optional<fs::path> config_home() const {
    // A relative or empty value is ignored, as the XDG base directory specification asks, and HOME
    // is tried next.
    if (auto value = environment_->get("XDG_CONFIG_HOME"); value && value->starts_with('/')) return fs::path(*value);
    if (auto home = environment_->get("HOME"); home && home->starts_with('/')) return fs::path(*home) / ".config";
    return std::nullopt;
  }
  std::optional<fs::path> units_folder() const {
    auto config = config_home();
    if (!config) return std::nullopt;
    return *config / "systemd" / "user";
  }
  bool user_manager_running() const {
    const auto runtime = environment_->get("XDG_RUNTIME_DIR");
    std::error_code ignored;
    // The user manager keeps its private socket at this path, so its presence is tested without
    // starting a process.
    return runtime && runtime->starts_with('/') && fs::exists(fs::path(*runtime) / "systemd" / "private", ignored);
  }

  static Status write_entry_file(const fs::path& path, std::string_view text) {
    std::error_code error;
    // Folders that already exist are not an error.
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(fmt::format("failed to write autostart file: {}", text::os_error_text(error.value())));
    if (auto written = write_private_file(path, text); !written)
      return fail(fmt::format("failed to write autostart file: {}", written.error()));
    return {};
  }
  // True when the file was there and is gone.
  static bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

  // Fails only when the command could not be run. A non-zero exit code is a normal result that
  // each caller judges: adding the task treats it as a failure, removing it does not.
  Result<std::uint32_t> systemctl(std::vector<std::string> args) {
    auto output = runner_->run({.program = "systemctl", .args = std::move(args)});
    if (!output) return fail(fmt::format("failed to run systemctl command: {}", output.error()));
    return static_cast<std::uint32_t>(output->exit_code);
  }

  std::shared_ptr<const platform::Environment> environment_;
  std::shared_ptr<platform::ProcessRunner> runner_;
};

}  // namespace

// Both pointers must be set, as the methods use them without a check.
std::shared_ptr<WatcherAutostart> make_xdg_watcher_autostart(std::shared_ptr<const platform::Environment> environment,
                                                             std::shared_ptr<platform::ProcessRunner> runner) {
  return std::make_shared<XdgWatcherAutostart>(std::move(environment), std::move(runner));
}

}  // namespace tovanta::autoconnect
