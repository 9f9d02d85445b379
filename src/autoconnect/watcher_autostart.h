#pragma once
// The two autostart entries that start the watcher helper (one at logon, one every minute), behind a port: the
// registry value and scheduled task made with reg and schtasks, or on Linux an XDG autostart file and a systemd
// user timer. The operations here own the log lines and the texts the commands answer with; the port only changes
// or looks at the entries. Called on the runtime's worker threads; every call blocks until the tools have ended.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "autoconnect/launch_room.h"
#include "autoconnect/watcher_files.h"
#include "core/result.h"
#include "platform/process_runner.h"
#include "platform/system_facts.h"

namespace tovanta::autoconnect {

inline constexpr std::string_view kWatcherHelperSwitch = "--halvorn-watcher-helper";
inline constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Tovanta Watcher";
inline constexpr std::string_view kHelperTaskName = "Halvorn AutoConnect Helper";
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// What an entry is started with: this executable and the watcher-helper switch.
struct HelperLaunch {
  std::filesystem::path executable;
  std::string switch_text;
};

// How a change went: made, or skipped (a removal found no entry; a minute task has nothing to run it here).
enum class EntryChange { changed, skipped };

class WatcherAutostart {
 public:
  virtual ~WatcherAutostart() = default;
  // Each failure is the whole text the command answers with ("failed to run reg command: {}", ...).
  virtual Status add_run_entry(const HelperLaunch& launch) = 0;
  virtual Result<EntryChange> remove_run_entry() = 0;
  virtual bool run_entry_exists() = 0;
  virtual Result<EntryChange> add_minute_task(const HelperLaunch& launch) = 0;
  virtual Result<EntryChange> remove_minute_task() = 0;
  virtual bool minute_task_exists() = 0;
};

// "exit code: N", in hexadecimal with "0x" when the highest bit is set.
std::string exit_status_text(std::uint32_t code);

// The entries' command line as the Windows tools store it: "\"<exe>\" --halvorn-watcher-helper".
// "failed to resolve current exe: {}" without an executable path.
Result<std::string> watcher_helper_command_line(const platform::SystemFacts& system);

struct AutostartServices {
  WatcherFiles files;  // the watcher log
  std::shared_ptr<const platform::SystemFacts> system;
  std::shared_ptr<WatcherAutostart> entries;
};

Status set_watcher_autostart(const AutostartServices& services, bool enabled);
Status set_watcher_scheduled_task(const AutostartServices& services, bool enabled);
// The logon entry or the minute task exists. Logs nothing.
bool watcher_autostart_registered(const AutostartServices& services);

// The Windows entries: reg and schtasks with exactly the arguments they store, through the process runner.
std::shared_ptr<WatcherAutostart> make_tool_watcher_autostart(std::shared_ptr<platform::ProcessRunner> runner);

}  // namespace tovanta::autoconnect
