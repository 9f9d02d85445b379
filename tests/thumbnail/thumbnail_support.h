#pragma once
// Test doubles of the thumbnail tests: a screen capture whose streams produce exactly the pictures a test pushes
// (the wake callback runs on the pushing thread, as a real stream's runs on its own), a two-monitor layout, and a
// collector that waits for delivered frames.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_screen_layout.h"
#include "platform/screen_capture.h"
#include "screenshare/capture/wgc_capture.h"

namespace tovanta::thumbnail_test {

// A picture whose pixel (x, y) is B = x, G = y, R = 0x80, A = 0xFF (low bytes), with `padding` bytes after each row.
inline platform::CapturedPicture picture(std::uint32_t width, std::uint32_t height, std::uint32_t padding = 0) {
  platform::CapturedPicture result;
  result.width = width;
  result.height = height;
  result.stride = width * 4 + padding;
  result.bgra.assign(std::size_t{result.stride} * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* pixel = result.bgra.data() + std::size_t{y} * result.stride + x * 4;
      pixel[0] = static_cast<std::uint8_t>(x);
      pixel[1] = static_cast<std::uint8_t>(y);
      pixel[2] = 0x80;
      pixel[3] = 0xFF;
    }
  }
  return result;
}

class TestStream {
 public:
  TestStream(platform::CaptureTarget target, platform::CaptureStreamOptions options, std::function<void()> wake)
      : target(target), options(options), wake_(std::move(wake)) {}

  const platform::CaptureTarget target;
  const platform::CaptureStreamOptions options;

  void push(platform::CapturedPicture picture) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    newest_ = std::move(picture);
    wake_();
  }
  std::optional<platform::CapturedPicture> take() {
    std::lock_guard lock(mutex_);
    auto taken = std::move(newest_);
    newest_.reset();
    return taken;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::optional<platform::CapturedPicture> newest_;
  bool closed_ = false;
};

class TestCapture final : public platform::ScreenCapture {
 public:
  void set_size(platform::CaptureSize size) {
    std::lock_guard lock(mutex_);
    size_ = size;
  }
  void fail_opens(std::string error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
  }
  std::vector<std::shared_ptr<TestStream>> streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
  }
  // Waits (for real, without polling) until `count` streams were opened.
  std::shared_ptr<TestStream> wait_for_stream(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    if (!opened_.wait_for(lock, std::chrono::seconds(10), [&] { return streams_.size() >= count; })) return nullptr;
    return streams_[count - 1];
  }

  Result<platform::CaptureSize> target_size(const platform::CaptureTarget&) override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  Result<std::unique_ptr<platform::CaptureStream>> open(const platform::CaptureTarget& target,
                                                        platform::CaptureStreamOptions options,
                                                        std::function<void()> frame_arrived) override {
    std::lock_guard lock(mutex_);
    if (!open_error_.empty()) return fail(open_error_);
    auto stream = std::make_shared<TestStream>(target, options, std::move(frame_arrived));
    streams_.push_back(stream);
    opened_.notify_all();
    return std::unique_ptr<platform::CaptureStream>(std::make_unique<Handle>(stream));
  }

 private:
  class Handle final : public platform::CaptureStream {
   public:
    explicit Handle(std::shared_ptr<TestStream> stream) : stream_(std::move(stream)) {}
    ~Handle() override { stream_->close(); }
    Result<platform::CaptureSize> content_size() override { return platform::CaptureSize{1920, 1080}; }
    std::optional<platform::CapturedPicture> try_get_next_frame() override { return stream_->take(); }
    void close() override { stream_->close(); }

   private:
    std::shared_ptr<TestStream> stream_;
  };

  mutable std::mutex mutex_;
  std::condition_variable opened_;
  platform::CaptureSize size_{1920, 1080};
  std::string open_error_;
  std::vector<std::shared_ptr<TestStream>> streams_;
};

// Frames handed to a capture callback, for a test to wait on.
class FrameCollector {
 public:
  screenshare::capture::CaptureFrameCallback callback() {
    return [this](screenshare::capture::CapturedFrame frame) {
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
      }
      changed_.notify_all();
    };
  }
  // Waits (for real) until `count` frames arrived; false after 10 s.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= count; });
  }
  std::vector<screenshare::capture::CapturedFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<screenshare::capture::CapturedFrame> frames_;
};

// A 1920 x 1080 monitor (id 11) and, to its right, a primary 2560 x 1440 monitor (id 22).
inline constexpr platform::CaptureMonitorId kLeft = 11;
inline constexpr platform::CaptureMonitorId kRight = 22;
inline void two_monitors(fakes::FakeScreenLayout& layout) {
  layout.set_monitors({{kLeft, {0, 0, 1920, 1080}, false}, {kRight, {1920, 0, 4480, 1440}, true}});
}

// Fake time that counts its wall-clock reads (so a test knows a capture thread has passed its throttle), and can
// hold the next read until released (so a test can stop a command between two of its steps).
class TestClock final : public platform::Clock {
 public:
  explicit TestClock(fakes::FakeClock& time) : time_(time) {}

  std::int64_t unix_time_ms() const override {
    std::unique_lock lock(mutex_);
    if (hold_next_) {
      hold_next_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    ++reads_;
    changed_.notify_all();
    return time_.unix_time_ms();
  }
  platform::MonoTime now() const override { return time_.now(); }
  void sleep_for(platform::Nanos duration) override { time_.sleep_for(duration); }
  platform::TimerId call_at(platform::MonoTime deadline, std::function<void()> fire) override {
    return time_.call_at(deadline, std::move(fire));
  }
  bool cancel(platform::TimerId id) override { return time_.cancel(id); }

  bool wait_for_reads(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ >= count; });
  }
  std::size_t reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  void hold_next_read() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  bool wait_until_held() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  fakes::FakeClock& time_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::size_t reads_ = 0;
  mutable bool hold_next_ = false;
  mutable bool held_ = false;
};

// Services over the doubles; the clock is the test's own.
struct Doubles {
  fakes::FakeClock clock;
  std::shared_ptr<TestClock> test_clock = std::make_shared<TestClock>(clock);
  std::shared_ptr<fakes::FakeScreenLayout> layout = std::make_shared<fakes::FakeScreenLayout>();
  std::shared_ptr<TestCapture> capture = std::make_shared<TestCapture>();

  Doubles() { two_monitors(*layout); }
  screenshare::capture::CaptureServices services() { return {layout, capture, test_clock}; }
};

}  // namespace tovanta::thumbnail_test
