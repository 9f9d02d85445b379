#pragma once
// The picker's sources: the top-level windows worth capturing, the monitors (index n is the monitor that screen
// index n captures), and one frame of a chosen source as a small JPEG data URL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "screenshare/capture/wgc_capture.h"

namespace tovanta::screenshare::capture {

struct WgcWindowInfo {
  std::int64_t hwnd = 0;
  std::string title;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct WgcDisplayInfo {
  std::uint32_t index = 0;
  std::string name;  // "Display 1 (Primary) - 1920x1080", "Display 2 - 1280x1024"
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool is_primary = false;
};

// Visible, not minimised, titled (and not one of the shell's own windows), at least 100 x 100, centred on a
// monitor; in the window system's order. A listing failure gives the empty list.
std::vector<WgcWindowInfo> capturable_windows(platform::ScreenLayout& layout);
std::vector<WgcDisplayInfo> display_list(platform::ScreenLayout& layout);

OrderedJson to_json(const WgcWindowInfo& window);
OrderedJson to_json(const WgcDisplayInfo& display);

struct WgcThumbnailOptions {
  std::string source_kind;  // "window", or a screen
  std::optional<std::int32_t> monitor_x;
  std::optional<std::int32_t> monitor_y;
  std::optional<std::int64_t> hwnd;
  std::uint32_t max_dim = 320;
};

// One frame of the source as "data:image/jpeg;base64,...", waiting at most 800 ms (on the services' clock) for it.
// Blocks the calling thread.
Result<std::string> capture_thumbnail(const WgcThumbnailOptions& options, const CaptureServices& services);

}  // namespace tovanta::screenshare::capture
