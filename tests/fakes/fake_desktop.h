#pragma once
// A desktop described by the test: the foreground window, the window list with process ids and titles, and icons.

#include <map>
#include <mutex>

#include "platform/desktop_windows.h"
#include "platform/window_icons.h"

namespace tovanta::fakes {

class FakeDesktop final : public platform::DesktopWindows, public platform::WindowIcons {
 public:
  // Fields are set before the code under test runs.
  Result<std::optional<platform::DesktopWindowId>> foreground = std::optional<platform::DesktopWindowId>{};
  Result<std::vector<platform::DesktopWindow>> window_list = std::vector<platform::DesktopWindow>{};
  std::map<platform::DesktopWindowId, std::vector<platform::IconImage>> icons;

  Result<std::optional<platform::DesktopWindowId>> foreground_window() override { return foreground; }
  std::uint32_t window_process_id(platform::DesktopWindowId window) override {
    if (!window_list) return 0;
    for (const auto& entry : *window_list) {
      if (entry.id == window) return entry.process_id;
    }
    return 0;
  }
  Result<std::vector<platform::DesktopWindow>> windows() override { return window_list; }
  std::vector<platform::IconImage> window_icons(platform::DesktopWindowId window) override {
    std::lock_guard lock(mutex_);
    ++icon_reads_;
    auto it = icons.find(window);
    return it == icons.end() ? std::vector<platform::IconImage>{} : it->second;
  }
  int icon_reads() const {
    std::lock_guard lock(mutex_);
    return icon_reads_;
  }

 private:
  mutable std::mutex mutex_;
  int icon_reads_ = 0;
};

}  // namespace tovanta::fakes
