#pragma once
// The device facts the class-room screens show: battery, the foreground application with its icon, and the
// applications that have a window.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/desktop_windows.h"
#include "platform/power_status.h"
#include "platform/processes.h"

namespace tovanta::system {

struct BatteryStatus {
  std::int32_t level = -1;  // percent, or -1 without a system battery or when unknown
  bool charging = false;    // on mains power; false without a system battery
};

struct ForegroundAppInfo {
  std::optional<std::string> name;
  std::optional<std::string> icon_data_url;
};

struct DeviceStatus {
  BatteryStatus battery;
  ForegroundAppInfo foreground;
  std::vector<std::string> running_apps;
};

OrderedJson to_json(const BatteryStatus& status);
OrderedJson to_json(const ForegroundAppInfo& info);
OrderedJson to_json(const DeviceStatus& status);

inline constexpr std::string_view kPowerStatusError = "Failed to get system power status";

Result<BatteryStatus> read_battery_status(const platform::PowerSource& power);

// The application names of the running applications that have a window. Errors read
// "Failed to get running apps: {}".
class RunningApps {
 public:
  virtual ~RunningApps() = default;
  virtual Result<std::vector<std::string>> list() = 0;
};

// The foreground process as the icon makers see it.
struct ForegroundProcess {
  platform::DesktopWindowId window = 0;
  std::uint32_t process_id = 0;
  std::string executable_path;
};

// Makes the Base64 text of the 48 by 48 PNG icon of the foreground application; absent when none can be made.
class IconMaker {
 public:
  virtual ~IconMaker() = default;
  virtual std::optional<std::string> png_base64(const ForegroundProcess& process) = 0;
};

// The file stem of an executable path, trimmed: the name without its last extension; a name that is only an
// extension stays whole. Absent when nothing is left.
std::optional<std::string> executable_stem(std::string_view path);

// Icon data URLs by executable path, kept for the life of the process; only icons that were made are stored.
class IconCache {
 public:
  std::optional<std::string> find(const std::string& path) const;
  void store(const std::string& path, std::string data_url);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> icons_;
};

struct ForegroundSources {
  std::shared_ptr<platform::DesktopWindows> windows;
  std::shared_ptr<const platform::Processes> processes;
  std::shared_ptr<IconMaker> icons;
  std::shared_ptr<IconCache> cache;
};

// The foreground application's name and icon, or the step's error text.
Result<ForegroundAppInfo> read_foreground_app(const ForegroundSources& sources);

}  // namespace tovanta::system
