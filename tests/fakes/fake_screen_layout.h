#pragma once
// A desktop of monitors and top-level windows described by the test.

#include <mutex>

#include "platform/screen_capture.h"

namespace tovanta::fakes {

class FakeScreenLayout final : public platform::ScreenLayout {
 public:
  // Replace the desktop; may be called while the code under test runs.
  void set_monitors(std::vector<platform::CaptureMonitor> monitors);
  void set_windows(std::vector<platform::TopLevelWindow> windows);
  // Makes monitors() and top_level_windows() fail with the text until cleared with an empty text.
  void set_failure(std::string text);
  // Makes the next monitors() call throw std::runtime_error with the text: code that must survive a throwing
  // platform call.
  void throw_from_monitors(std::string what);
  // How many times monitor_from_point was asked.
  int point_queries() const;

  Result<std::vector<platform::CaptureMonitor>> monitors() override;
  // The first monitor containing the point; else the nearest (by distance to its edge) or the primary (the first
  // when none is flagged), as the fallback asks.
  std::optional<platform::CaptureMonitor> monitor_from_point(std::int32_t x, std::int32_t y,
                                                             platform::MonitorFallback fallback) override;
  Result<std::vector<platform::TopLevelWindow>> top_level_windows() override;
  bool window_exists(platform::CaptureWindowId window) override;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::CaptureMonitor> monitors_;
  std::vector<platform::TopLevelWindow> windows_;
  std::string failure_;
  std::string throw_text_;
  int point_queries_ = 0;
};

}  // namespace tovanta::fakes
