#include "screenshare/capture/wgc_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <limits>

#include "core/log.h"
#include "core/thread.h"
#include "screenshare/broadcast/session_state.h"
#include "screenshare/library_error.h"

namespace tovanta::screenshare::capture {
namespace {

using platform::CaptureTarget;
using platform::MonitorFallback;

constexpr std::string_view kWgcCaptureTarget = "Tovanta::screenshare::wgc_capture";
// X11's "BadWindow", the answer for a window handle that names no window.
constexpr int kBadWindow = 3;
// The stream is asked for at most twice the delivered rate (so the throttle always has a fresh frame to pass) and
// never more than a display's rate.
constexpr std::uint32_t kMaxStreamFps = 60;

std::int32_t saturating_add(std::int32_t value, std::int32_t amount) {
  const std::int64_t sum = std::int64_t{value} + amount;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t scaled_side(std::uint32_t side, float scale) {
  const float value = static_cast<float>(side) * scale;
  if (!(value >= 1.0f)) return 1;  // also catches NaN
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

Result<CaptureTarget> monitor_by_index(const CaptureConfig& config, platform::ScreenLayout& layout) {
  log::debug(kWgcCaptureTarget, "[WGC] Enumerating monitors for screenIndex: {}", config.screen_index);
  auto monitors = layout.monitors();
  if (monitors && config.screen_index < monitors->size()) {
    log::debug(kWgcCaptureTarget, "[WGC] Using monitor index: {}", config.screen_index);
    return CaptureTarget{CaptureTarget::Kind::monitor, (*monitors)[config.screen_index].id, 0};
  }
  log::warn(kWgcCaptureTarget, "[WGC] Monitor index {} not found, using primary", config.screen_index);
  // By its flag, as the display list shows it.
  auto primary = platform::primary_monitor(layout, monitors);
  if (!primary) return fail(library_error(0, "no monitor"));
  return CaptureTarget{CaptureTarget::Kind::monitor, primary->id, 0};
}

Result<CaptureTarget> monitor_by_point(const CaptureConfig& config, platform::ScreenLayout& layout) {
  const std::int32_t x = config.monitor_x;
  const std::int32_t y = config.monitor_y;
  log::debug(kWgcCaptureTarget, "[WGC] Selecting monitor by coordinates: ({}, {})", x, y);
  // The point is probed 10 pixels inside, as callers pass a monitor's top-left corner; the unshifted point then
  // decides whether that probe landed on the right monitor.
  auto probed = layout.monitor_from_point(saturating_add(x, 10), saturating_add(y, 10), MonitorFallback::nearest);
  if (!probed) return monitor_by_index(config, layout);
  if (probed->rect.contains(x, y)) {
    log::debug(kWgcCaptureTarget, "[WGC] MonitorFromPoint coords verified OK");
    return CaptureTarget{CaptureTarget::Kind::monitor, probed->id, 0};
  }
  log::warn(kWgcCaptureTarget, "[WGC] MonitorFromPoint MISMATCH, using EnumDisplayMonitors fallback");
  if (auto monitors = layout.monitors()) {
    for (const auto& monitor : *monitors) {
      if (monitor.rect.contains(x, y)) return CaptureTarget{CaptureTarget::Kind::monitor, monitor.id, 0};
    }
  }
  return CaptureTarget{CaptureTarget::Kind::monitor, probed->id, 0};
}

}  // namespace

std::string debug_form(const CaptureConfig& config) {
  return fmt::format(
      "CaptureConfig {{ target_window: {}, target_width: {}, target_height: {}, frame_rate: {}, "
      "capture_entire_screen: {}, screen_index: {}, use_coordinates: {}, monitor_x: {}, monitor_y: {} }}",
      config.target_window, config.target_width, config.target_height, config.frame_rate, config.capture_entire_screen,
      config.screen_index, config.use_coordinates, config.monitor_x, config.monitor_y);
}

Result<CaptureTarget> create_capture_item(const CaptureConfig& config, platform::ScreenLayout& layout) {
  if (!config.capture_entire_screen) {
    if (config.target_window == 0) return fail(library_error(0, "No capture target specified"));
    if (!layout.window_exists(config.target_window))
      return fail(library_error(kBadWindow, "BadWindow (invalid Window parameter)"));
    return CaptureTarget{CaptureTarget::Kind::window, 0, config.target_window};
  }
  return config.use_coordinates ? monitor_by_point(config, layout) : monitor_by_index(config, layout);
}

platform::CaptureSize fit_capture_size(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                       std::uint32_t target_height) {
  if (target_width == 0 && target_height == 0) return {width, height};
  const std::uint32_t bound_w = target_width > 0 ? std::min(width, target_width) : width;
  const std::uint32_t bound_h = target_height > 0 ? std::min(height, target_height) : height;
  const float scale =
      std::min({static_cast<float>(bound_w) / static_cast<float>(std::max<std::uint32_t>(width, 1)),
                static_cast<float>(bound_h) / static_cast<float>(std::max<std::uint32_t>(height, 1)), 1.0f});
  return {scaled_side(width, scale), scaled_side(height, scale)};
}

std::optional<std::vector<std::uint8_t>> scale_to_rgba(const platform::CapturedPicture& picture,
                                                       std::uint32_t out_width, std::uint32_t out_height) {
  const std::uint64_t width = picture.width;
  const std::uint64_t height = picture.height;
  if (width == 0 || height == 0 || out_width == 0 || out_height == 0 || picture.stride < width * 4 ||
      picture.byte_count() < (height - 1) * picture.stride + width * 4) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(std::uint64_t{out_width} * out_height * 4);
  std::uint8_t* target = out.data();
  for (std::uint64_t y = 0; y < out_height; ++y) {
    const std::uint64_t source_y = std::min(height * y / out_height, height - 1);
    const std::uint8_t* row = picture.pixels() + source_y * picture.stride;
    for (std::uint64_t x = 0; x < out_width; ++x) {
      const std::uint8_t* pixel = row + std::min(x * width / out_width, width - 1) * 4;
      target[0] = pixel[2];
      target[1] = pixel[1];
      target[2] = pixel[0];
      target[3] = picture.opaque ? 0xFF : pixel[3];
      target += 4;
    }
  }
  return out;
}

// Shared by the object and its capture thread. The stream's wake callback only marks a frame as pending; the
// capture thread takes it, so frames of one object are never handled on two threads at once.
struct WGCCapture::Delivery {
  std::shared_ptr<platform::Clock> clock;
  CaptureConfig config;  // as it was at the start
  std::uint64_t frame_interval_ms = 0;
  std::atomic<bool> stopped{false};
  std::atomic<std::uint32_t> frame_counter{0};
  std::uint64_t last_emit_ms = 0;  // capture thread only

  std::mutex callback_mutex;
  std::optional<CaptureFrameCallback> callback;

  std::mutex wake_mutex;
  std::condition_variable woken;
  bool frame_pending = false;
  bool quit = false;

  platform::CaptureStream* stream = nullptr;  // owned by the object, which joins this thread before releasing it

  void wake() {
    {
      std::lock_guard lock(wake_mutex);
      frame_pending = true;
    }
    woken.notify_one();
  }

  void run() {
    while (true) {
      {
        std::unique_lock lock(wake_mutex);
        woken.wait(lock, [&] { return frame_pending || quit; });
        if (quit) return;
        frame_pending = false;
      }
      handle_frame();
    }
  }

  void handle_frame() {
    if (stopped.load()) return;
    auto picture = stream->try_get_next_frame();
    if (!picture) return;
    if (frame_interval_ms > 0) {
      const std::uint64_t now = broadcast::unix_time_ms(*clock);
      const std::uint64_t elapsed = now > last_emit_ms ? now - last_emit_ms : 0;
      if (elapsed < frame_interval_ms) return;
      last_emit_ms = now;
    }
    const std::uint32_t frame_number = frame_counter.fetch_add(1);
    const auto size = fit_capture_size(picture->width, picture->height, config.target_width, config.target_height);
    auto data = scale_to_rgba(*picture, size.width, size.height);
    if (!data) return;
    const std::uint64_t timestamp = broadcast::unix_time_ms(*clock);
    std::lock_guard lock(callback_mutex);
    if (callback) (*callback)(CapturedFrame{std::move(*data), timestamp, size.width, size.height, frame_number});
  }
};

WGCCapture::WGCCapture(CaptureServices services) : services_(std::move(services)) {
  log::debug(kWgcCaptureTarget, "[WGC] Creating new WGCCapture instance");
}

WGCCapture::~WGCCapture() { stop_capture(); }

Status WGCCapture::initialize(CaptureConfig config) {
  std::lock_guard control(control_);
  log::debug(kWgcCaptureTarget, "[WGC] Initialize called with config: {}", debug_form(config));
  config_ = config;

  log::debug(kWgcCaptureTarget, "[WGC] Creating capture item...");
  auto target = create_capture_item(config_, *services_.layout);
  if (!target) return fail("Failed to create capture item: " + target.error());
  target_ = *target;
  log::debug(kWgcCaptureTarget, "[WGC] Capture item created");

  log::debug(kWgcCaptureTarget, "[WGC] Creating frame pool...");
  auto size = services_.capture->target_size(*target_);
  if (!size) return fail("Failed to create frame pool: " + size.error());
  log::debug(kWgcCaptureTarget, "[WGC] Capture size: {}x{}", size->width, size->height);
  // The new frame pool replaces the old one: a stream still running from an earlier start ends here.
  release_stream();
  prepared_ = true;
  closed_ = false;
  log::debug(kWgcCaptureTarget, "[WGC] Frame pool created successfully");
  return {};
}

Status WGCCapture::start_capture(CaptureFrameCallback callback) {
  std::lock_guard control(control_);
  if (is_capturing_.exchange(true)) return fail("Capture already started");
  if (!prepared_) return fail("Frame pool not initialized");
  if (closed_) return fail("Failed to set frame handler: " + library_error(0, "The object has been closed."));

  auto delivery = std::make_shared<Delivery>();
  delivery->clock = services_.clock;
  delivery->config = config_;
  delivery->callback = std::move(callback);
  delivery->frame_interval_ms = config_.frame_rate == 0 ? 0 : 1000 / config_.frame_rate;
  delivery_ = delivery;

  const std::uint32_t stream_fps = config_.frame_rate == 0
                                       ? kMaxStreamFps
                                       : std::min<std::uint64_t>(std::uint64_t{config_.frame_rate} * 2, kMaxStreamFps);
  auto stream = services_.capture->open(*target_, {.max_fps = stream_fps, .show_cursor = true},
                                        [weak = std::weak_ptr<Delivery>(delivery)] {
                                          if (auto alive = weak.lock()) alive->wake();
                                        });
  if (!stream) return fail("Failed to start capture: " + stream.error());
  stream_ = std::move(*stream);
  delivery->stream = stream_.get();
  auto thread = spawn_thread("wgc-frames", kDefaultStackSize, [delivery] { delivery->run(); });
  if (!thread) {
    release_stream();
    return fail("Failed to start capture: " + thread.error());
  }
  thread_ = std::move(*thread);
  log::info(kWgcCaptureTarget, "[WGC] Capture started");
  return {};
}

void WGCCapture::stop_capture() {
  std::lock_guard control(control_);
  if (!is_capturing_.exchange(false)) return;
  if (delivery_) delivery_->stopped = true;
  release_stream();
  closed_ = true;
  if (delivery_) {
    std::lock_guard lock(delivery_->callback_mutex);
    delivery_->callback.reset();
  }
  log::info(kWgcCaptureTarget, "[WGC] Capture stopped");
}

void WGCCapture::release_stream() {
  if (delivery_ && thread_.joinable()) {
    {
      std::lock_guard lock(delivery_->wake_mutex);
      delivery_->quit = true;
    }
    delivery_->woken.notify_one();
    thread_.join();
  }
  if (stream_) {
    stream_->close();
    stream_.reset();
  }
  if (delivery_) delivery_->stream = nullptr;
}

}  // namespace tovanta::screenshare::capture
