/*
 * Reads the battery and the foreground application through platform interfaces and shapes the
 * results as JSON. The foreground read goes from window to process id to executable path, then
 * derives the name from the path and takes the icon from the shared cache or the icon maker. A
 * missing window, process or path fails the read, but a missing icon only leaves its field empty.
 */
#include "system/device_status.h"

#include "core/text.h"
#include "system/text_lines.h"

namespace tovanta::system {

OrderedJson to_json(const BatteryStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["level"] = status.level;
  out["charging"] = status.charging;
  return out;
}

OrderedJson to_json(const ForegroundAppInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["name"] = value_or_null(info.name);
  out["iconDataUrl"] = value_or_null(info.icon_data_url);
  return out;
}

// This form is flat: battery and foreground values get prefixed keys here, unlike the two separate
// forms above.
OrderedJson to_json(const DeviceStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["batteryLevel"] = status.battery.level;
  out["batteryCharging"] = status.battery.charging;
  out["foregroundApp"] = value_or_null(status.foreground.name);
  out["foregroundAppIcon"] = value_or_null(status.foreground.icon_data_url);
  out["runningApps"] = status.running_apps;
  return out;
}

Result<BatteryStatus> read_battery_status(const platform::PowerSource& power) {
  auto status = power.read();
  if (!status) return fail(std::string(kPowerStatusError));
  if (!status->has_system_battery) return BatteryStatus{-1, false};
  const auto percent = status->charge_percent;
  // A charge of 87 is passed on as 87; an absent one or one above 100 becomes -1, with the mains
  // state still reported.
  return BatteryStatus{percent && *percent <= 100 ? static_cast<std::int32_t>(*percent) : -1, status->on_mains};
}

std::optional<std::string> executable_stem(std::string_view path) {
  // Both separators: the paths come from Windows as well as from other systems.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // "C:\Apps\notes.v2.exe" gives "notes.v2", and ".exe" stays ".exe" because its only dot comes
  // first.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const auto trimmed = trim(stem);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> IconCache::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // The text is copied while the lock is held, so a later store cannot change what the caller got.
  if (auto it = icons_.find(path); it != icons_.end()) return it->second;
  return std::nullopt;
}

void IconCache::store(const std::string& path, std::string data_url) {
  std::lock_guard lock(mutex_);
  icons_[path] = std::move(data_url);
}

Result<ForegroundAppInfo> read_foreground_app(const ForegroundSources& sources) {
  auto window = sources.windows->foreground_window();
  // Both layers must hold a value before `**window` may be read below.
  if (!window || !*window) return fail("No foreground window found");
  const std::uint32_t process_id = sources.windows->window_process_id(**window);
  if (process_id == 0) return fail("No foreground process found");
  auto raw_path = sources.processes->executable_path(process_id);
  if (!raw_path) {
    return fail(raw_path.error().step == platform::ProcessPathError::Step::open
                    ? "Failed to open foreground process: " + raw_path.error().message
                    : "Failed to resolve foreground process path: " + raw_path.error().message);
  }
  const std::string path(trim(text::utf8_lossy(*raw_path)));
  if (path.empty()) return fail("Foreground process path is empty");

  ForegroundAppInfo info;
  info.name = executable_stem(path);
  // The cache is not locked while the icon is made: two calls for a new path both make it, the later store wins.
  if (auto cached = sources.cache->find(path)) {
    info.icon_data_url = std::move(cached);
  } else if (auto base64 = sources.icons->png_base64({**window, process_id, path})) {
    // A blank icon text is not stored, so the next call for this path tries again. Cached entries
    // already carry the data URL prefix.
    const auto trimmed = trim(*base64);
    if (!trimmed.empty()) {
      info.icon_data_url = "data:image/png;base64," + std::string(trimmed);
      sources.cache->store(path, *info.icon_data_url);
    }
  }
  return info;
}

}  // namespace tovanta::system
