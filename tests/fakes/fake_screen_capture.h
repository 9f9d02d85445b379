#pragma once
// Screen capture driven by the test: targets with sizes the test sets, and streams that produce exactly the
// pictures the test pushes. push_frame() calls the stream's wake callback on the pushing thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace tovanta::fakes {

// A solid picture of one colour, with a tight stride.
platform::CapturedPicture solid_picture(std::uint32_t width, std::uint32_t height, std::int64_t time_100ns,
                                        std::uint8_t shade = 0x80);

class FakeCaptureStream final {
 public:
  FakeCaptureStream(platform::CaptureTarget target, platform::CaptureStreamOptions options,
                    std::function<void()> frame_arrived)
      : target(target), options(options), frame_arrived_(std::move(frame_arrived)) {}

  const platform::CaptureTarget target;
  const platform::CaptureStreamOptions options;

  // Keeps `picture` as the newest frame and wakes the owner; nothing once the stream is closed.
  void push_frame(platform::CapturedPicture picture);
  std::optional<platform::CapturedPicture> take();
  bool closed() const;
  void close();
  std::size_t frames_taken() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wakes_done_;
  int wakes_running_ = 0;
  std::function<void()> frame_arrived_;
  std::optional<platform::CapturedPicture> newest_;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

class FakeScreenCapture final : public platform::ScreenCapture {
 public:
  void set_monitor(platform::CaptureMonitorId id, platform::CaptureSize size);
  void set_window(platform::CaptureWindowId id, platform::CaptureSize size);
  void remove_window(platform::CaptureWindowId id);
  // The next `count` opens fail with `error`.
  void fail_opens(std::size_t count, std::string error);
  // Runs at the start of every open(), on the opening thread (a test can hold an open back with it).
  void on_open(std::function<void()> hook);

  // Every stream opened so far, in order; the last one is the live one.
  std::vector<std::shared_ptr<FakeCaptureStream>> streams() const;
  std::shared_ptr<FakeCaptureStream> latest_stream() const;

  Result<platform::CaptureSize> target_size(const platform::CaptureTarget& target) override;
  Result<std::unique_ptr<platform::CaptureStream>> open(const platform::CaptureTarget& target,
                                                        platform::CaptureStreamOptions options,
                                                        std::function<void()> frame_arrived) override;

 private:
  Result<platform::CaptureSize> size_of(const platform::CaptureTarget& target) const;

  mutable std::mutex mutex_;
  std::map<platform::CaptureMonitorId, platform::CaptureSize> monitors_;
  std::map<platform::CaptureWindowId, platform::CaptureSize> windows_;
  std::size_t failing_opens_ = 0;
  std::string open_error_;
  std::function<void()> open_hook_;
  std::vector<std::shared_ptr<FakeCaptureStream>> streams_;
};

}  // namespace tovanta::fakes
