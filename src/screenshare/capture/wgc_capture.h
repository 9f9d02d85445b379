#pragma once
// Capture of one source (a window, or one monitor chosen by index or by a point) handed to a callback frame by
// frame as tightly packed RGBA, scaled down to fit a target size and throttled to a target frame rate. Used by the
// capture worker, the student thumbnails and the one-shot thumbnail.
//
// Threads: every frame of one object is delivered on that object's own capture thread (one per start_capture),
// one at a time. initialize, start_capture and stop_capture may be called from any thread but not from inside the
// frame callback; stop_capture returns once no callback is running.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/thread.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"

namespace tovanta::screenshare::capture {

struct CaptureConfig {
  std::int64_t target_window = 0;      // used when capture_entire_screen is false; 0 = none
  std::uint32_t target_width = 1920;   // 0 = no width bound
  std::uint32_t target_height = 1080;  // 0 = no height bound
  std::uint32_t frame_rate = 30;       // 0 = every frame
  bool capture_entire_screen = true;
  std::uint32_t screen_index = 0;  // monitor in enumeration order, when use_coordinates is false
  bool use_coordinates = false;
  std::int32_t monitor_x = 0;
  std::int32_t monitor_y = 0;

  bool operator==(const CaptureConfig&) const = default;
};

// "CaptureConfig { target_window: 0, target_width: 1920, ... }"
std::string debug_form(const CaptureConfig& config);

struct CapturedFrame {
  std::vector<std::uint8_t> data;  // width * height * 4 bytes, R G B A, rows top to bottom
  std::uint64_t timestamp = 0;     // Unix milliseconds, taken after the pixels were copied
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_number = 0;  // 0 for the first frame after start_capture
};

using CaptureFrameCallback = std::function<void(CapturedFrame)>;

struct CaptureServices {
  std::shared_ptr<platform::ScreenLayout> layout;
  std::shared_ptr<platform::ScreenCapture> capture;
  std::shared_ptr<platform::Clock> clock;
};

// The source the configuration names, with the failure texts of the capture item's creation (without the
// "Failed to create capture item: " prefix).
Result<platform::CaptureTarget> create_capture_item(const CaptureConfig& config, platform::ScreenLayout& layout);

// The delivered size for a source of width x height: fitted into the target bounds with the aspect ratio kept,
// never enlarged, at least 1 x 1.
platform::CaptureSize fit_capture_size(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                       std::uint32_t target_height);

// Nearest-neighbour resampling of a BGRA picture to out_width x out_height RGBA. None when the picture's bytes do
// not cover its stated size.
std::optional<std::vector<std::uint8_t>> scale_to_rgba(const platform::CapturedPicture& picture,
                                                       std::uint32_t out_width, std::uint32_t out_height);

class WGCCapture {
 public:
  explicit WGCCapture(CaptureServices services);
  ~WGCCapture();  // stop_capture, then everything released
  WGCCapture(const WGCCapture&) = delete;
  WGCCapture& operator=(const WGCCapture&) = delete;

  // Stores the configuration, then chooses the source and reads its size. Calling it again re-targets (a running
  // capture's stream is released).
  Status initialize(CaptureConfig config);
  // Opens the stream and starts the capture thread. Every failure leaves the object counted as capturing, so a
  // further start fails with "Capture already started" until stop_capture.
  Status start_capture(CaptureFrameCallback callback);
  // Stops delivery and closes the stream; a no-op when not capturing. A stopped capture needs initialize before it
  // can start again.
  void stop_capture();

  const CaptureConfig& config() const { return config_; }

 private:
  struct Delivery;  // what the capture thread shares with the object

  // Ends the capture thread and closes the stream.
  void release_stream();

  std::mutex control_;  // initialize, start_capture and stop_capture one at a time

  CaptureServices services_;
  CaptureConfig config_;
  std::optional<platform::CaptureTarget> target_;  // the capture item
  bool prepared_ = false;                          // the frame pool: the item's size was read
  bool closed_ = false;                            // stopped since the last initialize
  std::atomic<bool> is_capturing_{false};
  std::shared_ptr<Delivery> delivery_;
  std::unique_ptr<platform::CaptureStream> stream_;
  NamedThread thread_;
};

}  // namespace tovanta::screenshare::capture
