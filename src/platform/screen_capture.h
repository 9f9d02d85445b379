#pragma once
// Screen capture: the monitors and top-level windows of the desktop, and streams of pictures of one monitor or one
// window. A stream produces a new frame when the captured content changes (at most `max_fps` times a second) and
// tells its owner through a wake callback; the owner then takes the newest frame on its own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

using CaptureWindowId = std::int64_t;  // the window system's handle of a top-level window
using CaptureMonitorId = std::uint64_t;

// A rectangle in virtual-desktop coordinates; right and bottom lie outside it.
struct DesktopRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(std::int32_t x, std::int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
  bool operator==(const DesktopRect&) const = default;
};

struct CaptureMonitor {
  CaptureMonitorId id = 0;
  DesktopRect rect;
  bool is_primary = false;
};

struct TopLevelWindow {
  CaptureWindowId id = 0;
  std::string title;  // empty when the window has none
  bool visible = false;
  bool minimized = false;
  std::optional<DesktopRect> rect;  // absent when it cannot be read
};

// Where a monitor is looked for when no monitor contains the point.
enum class MonitorFallback { none, nearest, primary };

// The monitors and windows of the desktop. Every call asks the window system afresh.
class ScreenLayout {
 public:
  virtual ~ScreenLayout() = default;
  // The monitors in the system's enumeration order; a monitor whose facts cannot be read is left out.
  virtual Result<std::vector<CaptureMonitor>> monitors() = 0;
  // The monitor that contains the point, else the fallback's choice (none when there is no monitor at all).
  virtual std::optional<CaptureMonitor> monitor_from_point(std::int32_t x, std::int32_t y,
                                                           MonitorFallback fallback) = 0;
  // The top-level windows in the window system's order (stacking order, bottom first, on X11).
  virtual Result<std::vector<TopLevelWindow>> top_level_windows() = 0;
  virtual bool window_exists(CaptureWindowId window) = 0;
};

// Exactly one monitor of a list stands as the primary one: the first flagged so; when the window system flags
// none, the one that holds the desktop's origin, else the first. Layouts apply this to every list they give, so
// that the display list names as primary the very monitor that capture takes as the primary one.
inline void flag_primary_monitor(std::vector<CaptureMonitor>& monitors) {
  CaptureMonitor* primary = nullptr;
  for (auto& monitor : monitors) {
    if (monitor.is_primary && primary == nullptr) primary = &monitor;
  }
  for (auto& monitor : monitors) {
    if (primary == nullptr && monitor.rect.contains(0, 0)) primary = &monitor;
  }
  if (primary == nullptr && !monitors.empty()) primary = &monitors.front();
  for (auto& monitor : monitors) monitor.is_primary = &monitor == primary;
}

// The monitor that `monitors` (the layout's list) flags as primary, which need not hold the desktop's origin; when
// the list could not be read or flags none, the layout's primary choice for the origin. None without any monitor.
inline std::optional<CaptureMonitor> primary_monitor(ScreenLayout& layout,
                                                     const Result<std::vector<CaptureMonitor>>& monitors) {
  if (monitors) {
    for (const auto& monitor : *monitors) {
      if (monitor.is_primary) return monitor;
    }
  }
  return layout.monitor_from_point(0, 0, MonitorFallback::primary);
}

inline std::optional<CaptureMonitor> primary_monitor(ScreenLayout& layout) {
  return primary_monitor(layout, layout.monitors());
}

struct CaptureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptureSize&) const = default;
};

// One captured picture: 4 bytes per pixel in the order blue, green, red, alpha, rows top to bottom. Its bytes are
// either its own (`bgra`) or a stream's buffer lent to it (`lent`), which the stream does not write again until
// the picture and every copy of it are dropped: a holder that is done with the pixels drops the picture soon, so
// that the stream can reuse the buffer.
struct CapturedPicture {
  std::vector<std::uint8_t> bgra;            // own bytes; empty when `lent` is set
  std::shared_ptr<const std::uint8_t> lent;  // a stream's buffer of `lent_size` bytes
  std::size_t lent_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;            // bytes from one row to the next
  std::int64_t system_time_100ns = 0;  // monotonic time of the capture in 100-nanosecond units
  // The fourth byte of each pixel is padding, whatever it holds: the picture is opaque.
  bool opaque = false;

  const std::uint8_t* pixels() const { return lent ? lent.get() : bgra.data(); }
  std::size_t byte_count() const { return lent ? lent_size : bgra.size(); }
};

struct CaptureTarget {
  enum class Kind { monitor, window };
  Kind kind = Kind::monitor;
  CaptureMonitorId monitor = 0;  // Kind::monitor
  CaptureWindowId window = 0;    // Kind::window
};

struct CaptureStreamOptions {
  std::uint32_t max_fps = 60;  // the most frames a second the stream produces
  bool show_cursor = true;
};

// A running capture of one source. Frames are produced on the stream's own thread.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;  // closes the stream
  // The size of the captured content as the source has it now (a window's current size, a monitor's size).
  virtual Result<CaptureSize> content_size() = 0;
  // The newest frame produced since the last call, or none. Older frames not taken are dropped.
  virtual std::optional<CapturedPicture> try_get_next_frame() = 0;
  // Stops producing frames; when it returns, the wake callback is not running and will not be called again.
  // Idempotent.
  virtual void close() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The size the target has now (its item size); fails when the target does not exist.
  virtual Result<CaptureSize> target_size(const CaptureTarget& target) = 0;
  // Starts capturing; `frame_arrived` is called on the stream's thread after each new frame.
  virtual Result<std::unique_ptr<CaptureStream>> open(const CaptureTarget& target, CaptureStreamOptions options,
                                                      std::function<void()> frame_arrived) = 0;
};

}  // namespace tovanta::platform
