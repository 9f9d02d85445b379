/*
 * Answers questions about monitors and windows from lists that the test replaces whole. One mutex
 * guards the lists, the scripted failures and the query count, and answers are copies that later
 * changes don't touch.
 */
#include "fakes/fake_screen_layout.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tovanta::fakes {

void FakeScreenLayout::set_monitors(std::vector<platform::CaptureMonitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeScreenLayout::set_windows(std::vector<platform::TopLevelWindow> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void FakeScreenLayout::set_failure(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void FakeScreenLayout::throw_from_monitors(std::string what) {
  std::lock_guard lock(mutex_);
  throw_text_ = std::move(what);
}

int FakeScreenLayout::point_queries() const {
  std::lock_guard lock(mutex_);
  return point_queries_;
}

Result<std::vector<platform::CaptureMonitor>> FakeScreenLayout::monitors() {
  std::lock_guard lock(mutex_);
  // The exchange empties the text before the throw, so only one call throws; the next goes on to
  // the failure check.
  if (!throw_text_.empty()) throw std::runtime_error(std::exchange(throw_text_, {}));
  if (!failure_.empty()) return fail(failure_);
  return monitors_;
}

std::optional<platform::CaptureMonitor> FakeScreenLayout::monitor_from_point(std::int32_t x, std::int32_t y,
                                                                             platform::MonitorFallback fallback) {
  std::lock_guard lock(mutex_);
  // Counted before the empty check, so a query on a desktop without monitors counts too.
  ++point_queries_;
  if (monitors_.empty()) return std::nullopt;
  for (const auto& monitor : monitors_) {
    if (monitor.rect.contains(x, y)) return monitor;
  }
  if (fallback == platform::MonitorFallback::none) return std::nullopt;
  if (fallback == platform::MonitorFallback::primary) {
    auto primary = std::ranges::find_if(monitors_, [](const auto& m) { return m.is_primary; });
    return primary != monitors_.end() ? *primary : monitors_.front();
  }
  auto distance = [&](const platform::CaptureMonitor& m) {
    // Right and bottom are exclusive, hence the + 1: with left 0 and right 1920, x = 1919 gives 0
    // and x = 1925 gives 6. The arithmetic is 64-bit because 32-bit differences could overflow.
    const std::int64_t dx =
        std::max<std::int64_t>({std::int64_t{m.rect.left} - x, 0, std::int64_t{x} - m.rect.right + 1});
    const std::int64_t dy =
        std::max<std::int64_t>({std::int64_t{m.rect.top} - y, 0, std::int64_t{y} - m.rect.bottom + 1});
    return dx * dx + dy * dy;
  };
  // The list isn't empty here, so the result can be dereferenced; on a tie the earlier monitor
  // wins.
  return *std::ranges::min_element(monitors_, {}, distance);
}

Result<std::vector<platform::TopLevelWindow>> FakeScreenLayout::top_level_windows() {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return fail(failure_);
  return windows_;
}

bool FakeScreenLayout::window_exists(platform::CaptureWindowId window) {
  std::lock_guard lock(mutex_);
  // Reads the list even while a failure is set.
  return std::ranges::any_of(windows_, [&](const auto& w) { return w.id == window; });
}

}  // namespace tovanta::fakes
