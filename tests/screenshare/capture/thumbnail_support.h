#pragma once
// Test helpers of the thumbnail tests: patterned pictures, a two-monitor desktop on the fake layout and capture, a
// clock that counts its reads, and collectors that wait for opened streams and delivered frames.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_screen_capture.h"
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

// Waits (for real, yielding) until `count` streams were opened and gives the last of them; null after 10 s.
inline std::shared_ptr<fakes::FakeCaptureStream> wait_for_stream(const fakes::FakeScreenCapture& capture,
                                                                 std::size_t count = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (capture.streams().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::yield();
  }
  return capture.streams()[count - 1];
}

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
inline void two_monitors(fakes::FakeScreenCapture& capture) {
  capture.set_monitor(kLeft, {1920, 1080});
  capture.set_monitor(kRight, {2560, 1440});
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
  std::shared_ptr<fakes::FakeScreenCapture> capture = std::make_shared<fakes::FakeScreenCapture>();

  Doubles() {
    two_monitors(*layout);
    two_monitors(*capture);
  }
  screenshare::capture::CaptureServices services() { return {layout, capture, test_clock}; }
};

}  // namespace tovanta::thumbnail_test
