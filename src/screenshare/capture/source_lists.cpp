/*
 * Lists the windows and displays that can be offered for capture, and takes a still picture of one
 * of them. The lists are read from the screen layout, filtered and turned into plain records with
 * JSON forms. A thumbnail runs a short capture of its own: the frame callback and a clock timer
 * both report to a shared FrameSlot, the caller blocks until one of them has, and the frame is
 * then encoded as a JPEG data URL.
 */
#include "screenshare/capture/source_lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/base64.h"
#include "core/log.h"
#include "screenshare/capture/thumbnail_jpeg.h"

namespace tovanta::screenshare::capture {
namespace {

constexpr std::string_view kSourceListsTarget = "Tovanta::commands::screenshare::wgc_commands";
constexpr auto kThumbnailWait = std::chrono::milliseconds(800);
constexpr std::int32_t kMinWindowSide = 100;

// Compares whole titles exactly, so a window whose title merely contains one of these names is
// still listed.
bool is_shell_window(std::string_view title) {
  return title == "Program Manager" || title == "Microsoft Text Input Application" ||
         title == "Windows Shell Experience Host";
}

// The one frame the thumbnail waits for: the first delivered frame is kept, later ones are dropped; the clock's
// timer ends the wait at the deadline.
struct FrameSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CapturedFrame> frame;
  // Stays true after wait() has moved the frame out, so that late frames are still dropped.
  bool taken = false;
  bool timed_out = false;

  void deliver(CapturedFrame delivered) {
    {
      std::lock_guard lock(mutex);
      if (taken) return;
      taken = true;
      frame = std::move(delivered);
    }
    changed.notify_all();
  }
  void time_out() {
    {
      std::lock_guard lock(mutex);
      timed_out = true;
    }
    changed.notify_all();
  }
  std::optional<CapturedFrame> wait() {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping, so a frame delivered before the wait began is not
    // missed. If frame and timeout are both there, the frame wins; after a timeout alone the
    // result is empty.
    changed.wait(lock, [&] { return frame.has_value() || timed_out; });
    return std::move(frame);
  }
};

Result<std::string> take_thumbnail(const WgcThumbnailOptions& options, const CaptureServices& services) {
  CaptureConfig config;
  config.target_width = 0;
  config.target_height = 0;
  config.frame_rate = 1;
  config.screen_index = 0;
  config.monitor_x = 0;
  config.monitor_y = 0;
  // Any kind other than "window" is treated as a whole screen.
  if (options.source_kind == "window") {
    if (!options.hwnd) return fail("window thumbnail requires hwnd");
    config.target_window = *options.hwnd;
    config.capture_entire_screen = false;
    config.use_coordinates = false;
  } else {
    config.target_window = 0;
    config.capture_entire_screen = true;
    // Both coordinates are needed; with only one given, it is ignored and the config keeps
    // screen_index 0.
    config.use_coordinates = options.monitor_x.has_value() && options.monitor_y.has_value();
    if (config.use_coordinates) {
      config.monitor_x = *options.monitor_x;
      config.monitor_y = *options.monitor_y;
    }
  }

  std::optional<CapturedFrame> frame;
  {
    // The inner scope destroys the capture before the JPEG is encoded, and also on the early
    // returns.
    WGCCapture capture(services);
    if (auto initialized = capture.initialize(config); !initialized) return fail("init: " + initialized.error());
    // Shared with both callbacks, so a late frame or timer still finds a live slot after this
    // function has returned.
    auto slot = std::make_shared<FrameSlot>();
    if (auto started = capture.start_capture([slot](CapturedFrame delivered) { slot->deliver(std::move(delivered)); });
        !started) {
      return fail("start: " + started.error());
    }
    // Armed only after the capture has started, so the time spent on setting it up does not count
    // against the 800 ms.
    const auto timer = services.clock->call_at(services.clock->now() + kThumbnailWait, [slot] { slot->time_out(); });
    frame = slot->wait();
    services.clock->cancel(timer);
    capture.stop_capture();
  }
  if (!frame) return fail("thumbnail capture timed out");
  auto jpeg =
      encode_thumbnail_jpeg(frame->data, frame->width, frame->height, std::max<std::uint32_t>(options.max_dim, 32), 70);
  if (!jpeg) return fail(std::move(jpeg.error()));
  return "data:image/jpeg;base64," +
         base64_encode(std::string_view(reinterpret_cast<const char*>(jpeg->bytes.data()), jpeg->bytes.size()));
}

}  // namespace

std::vector<WgcWindowInfo> capturable_windows(platform::ScreenLayout& layout) {
  std::vector<WgcWindowInfo> result;
  auto windows = layout.top_level_windows();
  // A failed query gives an empty list, which callers cannot tell from a desktop without suitable
  // windows.
  if (!windows) return result;
  for (const auto& window : *windows) {
    if (!window.visible || window.minimized) continue;
    if (window.title.empty() || is_shell_window(window.title)) continue;
    if (!window.rect) continue;
    const std::int32_t width = window.rect->width();
    const std::int32_t height = window.rect->height();
    // Either side below 100 is enough to drop the window; 100 x 100 is kept.
    if (width < kMinWindowSide || height < kMinWindowSide) continue;
    const std::int32_t centre_x = window.rect->left + width / 2;
    const std::int32_t centre_y = window.rect->top + height / 2;
    // A window counts as on screen only if its centre is. On a single monitor spanning x from 0 to
    // 1920, a window with left 1900 and width 400 has its centre at 2100 and is dropped, although
    // a strip of it is visible.
    if (!layout.monitor_from_point(centre_x, centre_y, platform::MonitorFallback::none)) continue;
    result.push_back({window.id, window.title, width, height});
  }
  return result;
}

std::vector<WgcDisplayInfo> display_list(platform::ScreenLayout& layout) {
  std::vector<WgcDisplayInfo> result;
  auto monitors = layout.monitors();
  if (!monitors) return result;
  for (const auto& monitor : *monitors) {
    // The index is the position in this list and starts at 0, while the name counts from 1: index
    // 0 may read "Display 1 (Primary) - 1920x1080" and index 1 "Display 2 - 1280x1024".
    const auto index = static_cast<std::uint32_t>(result.size());
    const std::int32_t width = monitor.rect.width();
    const std::int32_t height = monitor.rect.height();
    result.push_back(
        {index, fmt::format("Display {} {}{}x{}", index + 1, monitor.is_primary ? "(Primary) - " : "- ", width, height),
         monitor.rect.left, monitor.rect.top, width, height, monitor.is_primary});
  }
  return result;
}

OrderedJson to_json(const WgcWindowInfo& window) {
  OrderedJson json;
  json["hwnd"] = window.hwnd;
  json["title"] = window.title;
  json["width"] = window.width;
  json["height"] = window.height;
  return json;
}

OrderedJson to_json(const WgcDisplayInfo& display) {
  OrderedJson json;
  json["index"] = display.index;
  json["name"] = display.name;
  json["x"] = display.x;
  json["y"] = display.y;
  json["width"] = display.width;
  json["height"] = display.height;
  json["is_primary"] = display.is_primary;
  return json;
}

Result<std::string> capture_thumbnail(const WgcThumbnailOptions& options, const CaptureServices& services) {
  auto thumbnail = take_thumbnail(options, services);
  // Logged at debug level only, since the error is also returned to the caller.
  if (!thumbnail) log::debug(kSourceListsTarget, "[WGC] thumbnail capture failed: {}", thumbnail.error());
  return thumbnail;
}

}  // namespace tovanta::screenshare::capture
