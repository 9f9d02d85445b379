#include "platform/linux/power_supply.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "platform/power_status.h"

namespace tovanta::platform {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute; empty when it is absent or unreadable.
std::string attribute(const fs::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<unsigned> number(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class SysfsPowerSource final : public PowerSource {
 public:
  explicit SysfsPowerSource(fs::path root) : root_(std::move(root)) {}

  Result<PowerStatus> read() const override {
    std::error_code error;
    fs::directory_iterator entries(root_, error);
    // Machines without any power-supply device (containers, some desktops) have no such folder.
    if (error == std::errc::no_such_file_or_directory) return PowerStatus{};
    if (error) return fail(text::os_error_text(error.value()));
    std::vector<fs::path> supplies;
    for (const auto& entry : entries) supplies.push_back(entry.path());
    std::sort(supplies.begin(), supplies.end());

    PowerStatus status;
    bool battery_on_external_power = false;
    for (const auto& supply : supplies) {
      const auto type = attribute(supply, "type");
      if (type == "Mains" || type.starts_with("USB")) {
        if (attribute(supply, "online") == "1") status.on_mains = true;
      } else if (type == "Battery") {
        // Batteries with the scope "Device" belong to peripherals; an absent battery slot does not count either.
        if (attribute(supply, "scope") == "Device" || attribute(supply, "present") == "0") continue;
        const auto state = attribute(supply, "status");
        if (state == "Charging" || state == "Full" || state == "Not charging") battery_on_external_power = true;
        if (status.has_system_battery) continue;  // the first system battery speaks for the machine
        status.has_system_battery = true;
        status.charge_percent = number(attribute(supply, "capacity"));
      }
    }
    // Some machines list no mains adapter; the battery's own state then tells whether the cord is in.
    if (status.has_system_battery && battery_on_external_power) status.on_mains = true;
    return status;
  }

 private:
  fs::path root_;
};

}  // namespace

std::unique_ptr<PowerSource> make_power_source(std::filesystem::path root) {
  return std::make_unique<SysfsPowerSource>(std::move(root));
}

}  // namespace tovanta::platform
