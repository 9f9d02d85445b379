// The single-source capture object on test doubles: the monitor and window choice with its log lines, scaling,
// throttling, frame numbers, the start/stop states and delivery from one thread.

#include "screenshare/capture/wgc_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "fakes/capture_sink.h"
#include "thumbnail_support.h"

namespace tovanta::thumbnail_test {
namespace {

using namespace std::chrono_literals;
using platform::CaptureTarget;
using screenshare::capture::CaptureConfig;
using screenshare::capture::WGCCapture;

// Exercises the capture code without a real screen. The first tests call the free functions that
// choose a monitor or window, fit a size and convert pixels, mostly from tables of cases. The
// CaptureObject tests run a whole WGCCapture: it is initialised, started with a callback, and fed
// by pushing pictures into the fake stream it opened. Frames reach the callback on another thread,
// so these tests wait for a delivery or a clock read before they move the fake time or check
// results.
TEST(CaptureItem, MonitorAndWindowChoice) {
  fakes::FakeScreenLayout layout;
  two_monitors(layout);
  layout.set_windows({{0x2a, "Notes", true, false, platform::DesktopRect{0, 0, 300, 300}}});
  auto by_point = [](std::int32_t x, std::int32_t y) {
    CaptureConfig config;
    config.use_coordinates = true;
    config.monitor_x = x;
    config.monitor_y = y;
    return config;
  };
  auto by_index = [](std::uint32_t index) {
    CaptureConfig config;
    config.screen_index = index;
    return config;
  };
  // Window capture needs the whole-screen flag off; an id of 0 then counts as no target at all.
  auto window = [](std::int64_t id) {
    CaptureConfig config;
    config.capture_entire_screen = false;
    config.target_window = id;
    return config;
  };
  struct Case {
    const char* what;
    CaptureConfig config;
    Result<CaptureTarget> expected;
    const char* logged;  // a line the choice logs, or ""
  };
  // The monitors meet at x = 1920, and that column belongs to the right one, as a rectangle's
  // right edge is exclusive. Valid indexes are 0 and 1, so index 2 is the first one out of range
  // and falls back to the primary, which is the right monitor.
  const Case cases[] = {
      {"point on the shared edge", by_point(1920, 0), CaptureTarget{CaptureTarget::Kind::monitor, kRight, 0},
       "[WGC] MonitorFromPoint coords verified OK"},
      {"point 5 px left of the edge: the probe lands right, the check sends it left", by_point(1915, 100),
       CaptureTarget{CaptureTarget::Kind::monitor, kLeft, 0},
       "[WGC] MonitorFromPoint MISMATCH, using EnumDisplayMonitors fallback"},
      {"point off every monitor keeps the nearest probe", by_point(-500, 100),
       CaptureTarget{CaptureTarget::Kind::monitor, kLeft, 0}, "MISMATCH"},
      {"index 1", by_index(1), CaptureTarget{CaptureTarget::Kind::monitor, kRight, 0}, "[WGC] Using monitor index: 1"},
      {"index equal to the count: the primary", by_index(2), CaptureTarget{CaptureTarget::Kind::monitor, kRight, 0},
       "[WGC] Monitor index 2 not found, using primary"},
      {"window", window(0x2a), CaptureTarget{CaptureTarget::Kind::window, 0, 0x2a}, ""},
      {"no window", window(0), fail("Error { code: 0, message: \"No capture target specified\" }"), ""},
      {"a window that is gone", window(0x2b),
       fail("Error { code: 3, message: \"BadWindow (invalid Window parameter)\" }"), ""},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each case is checked against its own log lines.
    fakes::ScopedCapture logs;
    const auto chosen = screenshare::capture::create_capture_item(c.config, layout);
    // Once this holds, both results carry a value or both carry an error, so the branches below
    // may read either side without a further check.
    ASSERT_EQ(chosen.has_value(), c.expected.has_value()) << c.what;
    if (chosen) {
      EXPECT_EQ(chosen->kind, c.expected->kind) << c.what;
      EXPECT_EQ(chosen->monitor, c.expected->monitor) << c.what;
      EXPECT_EQ(chosen->window, c.expected->window) << c.what;
    } else {
      EXPECT_EQ(chosen.error(), c.expected.error()) << c.what;
    }
    // An empty string means the log is not checked, not that nothing may be logged.
    if (*c.logged != '\0') {
      EXPECT_TRUE(logs.sink().contains(c.logged)) << c.what;
    }
  }
}

// One monitor of every list is the primary one, whatever the window system flagged.
TEST(PrimaryMonitor, ExactlyOneIsFlagged) {
  using platform::CaptureMonitor;
  const CaptureMonitor left{1, {-1920, 0, 0, 1080}, false};
  const CaptureMonitor origin{2, {0, 0, 2560, 1440}, false};
  const CaptureMonitor right{3, {2560, 0, 4480, 1080}, false};
  // Takes its monitor by value, so the unflagged constants can be reused in other cases.
  auto flagged = [](CaptureMonitor m) {
    m.is_primary = true;
    return m;
  };
  struct Case {
    const char* name;
    std::vector<CaptureMonitor> monitors;
    std::optional<platform::CaptureMonitorId> primary;
  };
  const std::vector<Case> cases = {
      {"flagged by the system, away from the origin", {left, origin, flagged(right)}, 3},
      {"two flagged: the first stays", {flagged(left), flagged(right)}, 1},
      {"none flagged: the one at the origin", {left, origin, right}, 2},
      {"none flagged, none at the origin: the first", {left, right}, 1},
      {"no monitor", {}, std::nullopt},
  };
  // Each case is copied because flag_primary_monitor changes the list in place.
  for (auto c : cases) {
    platform::flag_primary_monitor(c.monitors);
    std::optional<platform::CaptureMonitorId> found;
    int count = 0;
    for (const auto& m : c.monitors) {
      if (m.is_primary) {
        found = m.id;
        ++count;
      }
    }
    EXPECT_EQ(found, c.primary) << c.name;
    // At most one rather than exactly one, because the empty list has none. For the other lists
    // the check of the found id already demands at least one.
    EXPECT_LE(count, 1) << c.name;
  }
}

TEST(CaptureSize, FitsTheTargetKeepingTheAspectAndNeverEnlarges) {
  struct Case {
    std::uint32_t w, h, tw, th;
    platform::CaptureSize expected;
  };
  // A target side of 0 sets no limit, so 960 x 0 scales by the width alone. With both sides given
  // the smaller factor wins: 426 / 1920 = 0.2219 is below 240 / 1080 = 0.2222, and 1080 * 426 /
  // 1920 = 239.6 is cut to 239.
  const Case cases[] = {
      {2560, 1440, 1920, 1080, {1920, 1080}},
      {1280, 720, 1920, 1080, {1280, 720}},
      {1920, 1080, 0, 0, {1920, 1080}},
      {1920, 1080, 960, 0, {960, 540}},
      {1920, 1080, 0, 270, {480, 270}},
      {1920, 1080, 426, 240, {426, 239}},
      {1, 5000, 32, 32, {1, 32}},  // a side that would round to 0 stays 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenshare::capture::fit_capture_size(c.w, c.h, c.tw, c.th), c.expected)
        << c.w << "x" << c.h << " into " << c.tw << "x" << c.th;
  }
}

TEST(CaptureScale, NearestNeighbourToRgbaOverAPaddedStride) {
  // Each source row takes 4 * 4 + 8 = 24 bytes, while the output rows are packed at 16. A
  // conversion that ignored the stride would read row 1 from the wrong place.
  const auto source = picture(4, 2, /*padding=*/8);
  const auto same = screenshare::capture::scale_to_rgba(source, 4, 2);
  ASSERT_TRUE(same);
  // Pixel (3, 1): B = 3, G = 1, R = 0x80 comes out as R, G, B, A.
  EXPECT_EQ(std::vector<std::uint8_t>(same->begin() + 28, same->end()), (std::vector<std::uint8_t>{0x80, 1, 3, 0xFF}));
  const auto half = screenshare::capture::scale_to_rgba(source, 2, 1);
  ASSERT_TRUE(half);
  // Columns 0 and 2 of row 0.
  EXPECT_EQ(*half, (std::vector<std::uint8_t>{0x80, 0, 0, 0xFF, 0x80, 0, 2, 0xFF}));
  // Padding in the fourth byte (a 24-bit screen) comes out opaque.
  auto padded = picture(2, 1);
  // Bytes 3 and 7 are the fourth bytes of the two pixels. With `opaque` set they must be ignored
  // and 0xFF written instead.
  padded.bgra[3] = padded.bgra[7] = 0;
  padded.opaque = true;
  EXPECT_EQ(screenshare::capture::scale_to_rgba(padded, 1, 1), (std::vector<std::uint8_t>{0x80, 0, 0, 0xFF}));
  auto short_picture = source;
  // The picture holds 48 bytes, of which the last 8 are padding. Removing 9 leaves 39, one byte
  // short of the end of pixel (3, 1), so the picture is refused even if the final padding is not
  // required.
  short_picture.bgra.resize(source.bgra.size() - 9);
  EXPECT_FALSE(screenshare::capture::scale_to_rgba(short_picture, 4, 2));
}

// The Doubles base has a member named `capture`, the fake source, which a local WGCCapture of the
// same name hides; hence `this->capture` in the tests. The collector is a fixture member, so it
// outlives the capture objects that the test bodies create and whose callbacks point to it.
class CaptureObject : public ::testing::Test, protected Doubles {
 protected:
  FrameCollector collected;

  // Uses EXPECT because a fatal gtest assertion can only return from a void function.
  std::unique_ptr<WGCCapture> started(CaptureConfig config) {
    auto capture = std::make_unique<WGCCapture>(services());
    EXPECT_TRUE(capture->initialize(config));
    EXPECT_TRUE(capture->start_capture(collected.callback()));
    return capture;
  }
};

TEST_F(CaptureObject, FrameRateZeroDeliversEveryFrameScaledAndNumbered) {
  CaptureConfig config;
  config.frame_rate = 0;
  auto capture = started(config);
  auto stream = wait_for_stream(*this->capture);
  EXPECT_EQ(stream->target.monitor, kLeft);
  // The fake time stands still here, so any throttling would hold back the second and third
  // frames. Waiting for each frame before the next push keeps the result independent of how a
  // burst is handled.
  for (std::size_t i = 0; i < 3; ++i) {
    stream->push_frame(i == 1 ? picture(1280, 720) : picture(2560, 1440));
    ASSERT_TRUE(collected.wait_for(i + 1));
  }
  const auto frames = collected.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].frame_number, 0u);
  EXPECT_EQ(frames[2].frame_number, 2u);
  EXPECT_EQ(frames[0].width, 1920u);
  EXPECT_EQ(frames[0].height, 1080u);
  // Four bytes per pixel with no row padding.
  EXPECT_EQ(frames[0].data.size(), 1920u * 1080u * 4u);
  EXPECT_EQ(frames[1].width, 1280u);
  EXPECT_EQ(frames[1].height, 720u);
  EXPECT_EQ(frames[0].timestamp, static_cast<std::uint64_t>(clock.unix_time_ms()));
}

TEST_F(CaptureObject, ThrottleHandsOnOneFramePerInterval) {
  CaptureConfig config;
  config.frame_rate = 30;  // 33 ms
  auto capture = started(config);
  auto stream = wait_for_stream(*this->capture);
  // The stream is allowed to run faster than the 30 frames asked for; the 33 ms spacing is applied
  // to the frames it delivers.
  EXPECT_EQ(stream->options.max_fps, 60u);
  stream->push_frame(picture(64, 64));
  ASSERT_TRUE(collected.wait_for(1));
  // A delivered frame reads the clock twice (throttle, timestamp), a throttled one once.
  const auto reads = test_clock->reads();
  clock.advance(32ms);
  stream->push_frame(picture(64, 64));
  // The clock may move only after the capture thread has read it for this frame. Otherwise that
  // read could see 33 ms and the frame would be delivered instead of dropped.
  ASSERT_TRUE(test_clock->wait_for_reads(reads + 1));
  // 32 + 1 = 33 ms since the last delivered frame. The dropped frame must not restart the
  // interval, or only 1 ms would have passed.
  clock.advance(1ms);
  stream->push_frame(picture(64, 64));
  ASSERT_TRUE(collected.wait_for(2));
  capture->stop_capture();
  const auto frames = collected.frames();
  ASSERT_EQ(frames.size(), 2u);
  // The dropped frame used up no number.
  EXPECT_EQ(frames[1].frame_number, 1u);
}

TEST_F(CaptureObject, StartAndStopStates) {
  WGCCapture capture(services());
  // Starting before initialize is refused, as there is no target to capture yet.
  EXPECT_EQ(capture.start_capture(collected.callback()), fail("Frame pool not initialized"));
  // A failed start still counts as started until stop_capture.
  EXPECT_EQ(capture.start_capture(collected.callback()), fail("Capture already started"));
  capture.stop_capture();

  CaptureConfig window_config;
  window_config.capture_entire_screen = false;
  EXPECT_EQ(capture.initialize(window_config),
            fail("Failed to create capture item: Error { code: 0, message: \"No capture target specified\" }"));
  // The configuration is stored before the target is looked up, so a caller can still read what
  // was asked for.
  EXPECT_EQ(capture.config(), window_config);  // kept although initialisation failed

  ASSERT_TRUE(capture.initialize({}));
  ASSERT_TRUE(capture.start_capture(collected.callback()));
  EXPECT_EQ(capture.start_capture(collected.callback()), fail("Capture already started"));
  auto first = wait_for_stream(*this->capture);
  first->push_frame(picture(8, 8));
  ASSERT_TRUE(collected.wait_for(1));
  capture.stop_capture();
  capture.stop_capture();  // a no-op
  EXPECT_TRUE(first->closed());
  // A late frame on a closed stream must not reach the callback.
  first->push_frame(picture(8, 8));
  EXPECT_EQ(collected.frames().size(), 1u);

  // A stopped capture starts again only after a new initialisation, with its numbering from 0.
  EXPECT_EQ(capture.start_capture(collected.callback()),
            fail("Failed to set frame handler: Error { code: 0, message: \"The object has been closed.\" }"));
  // The refused start above counts as started too, so it has to be stopped before the next
  // attempt.
  capture.stop_capture();
  ASSERT_TRUE(capture.initialize({}));
  ASSERT_TRUE(capture.start_capture(collected.callback()));
  // The fake source still lists the closed stream, so the one opened by the restart is the second.
  auto second = wait_for_stream(*this->capture, 2);
  // Moves the time far enough that the throttle has no cause to hold back the new run's first
  // frame.
  clock.advance(1s);
  second->push_frame(picture(8, 8));
  ASSERT_TRUE(collected.wait_for(2));
  // The collector spans both runs: index 1 is its second frame overall but the first of the new
  // run.
  EXPECT_EQ(collected.frames()[1].frame_number, 0u);
}

TEST_F(CaptureObject, SourceSizeAndStreamFailures) {
  WGCCapture unknown(services());
  // The layout offers monitor 33 while the fake source knows only 11 and 22, so choosing the
  // target succeeds and asking for its size fails.
  layout->set_monitors({{33, {0, 0, 800, 600}, true}});  // a monitor the capture source does not know
  EXPECT_EQ(unknown.initialize({}), fail("Failed to create frame pool: no such monitor"));
  two_monitors(*layout);

  // Only the next open fails. initialize still succeeds because the stream is not opened until
  // start_capture, which reports the source's message behind its own prefix.
  this->capture->fail_opens(1, "XShmAttach: no shared memory");
  WGCCapture capture(services());
  ASSERT_TRUE(capture.initialize({}));
  EXPECT_EQ(capture.start_capture(collected.callback()), fail("Failed to start capture: XShmAttach: no shared memory"));
}

// Frames arriving on several threads at once still reach the callback one at a time, in number order.
TEST_F(CaptureObject, FramesOfOneObjectAreDeliveredFromOneThread) {
  // The state the callback refers to is declared before the capture object, so it is destroyed
  // after it.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::mutex mutex;
  std::condition_variable delivered;
  std::vector<std::uint32_t> numbers;
  std::set<std::thread::id> threads;
  CaptureConfig config;
  config.frame_rate = 0;
  WGCCapture capture(services());
  ASSERT_TRUE(capture.initialize(config));
  ASSERT_TRUE(capture.start_capture([&](screenshare::capture::CapturedFrame frame) {
    const int now_inside = ++inside;
    most_inside = std::max(most_inside.load(), now_inside);
    // Staying inside the callback for a while gives a second delivery the chance to overlap, which
    // most_inside would then show as 2.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    {
      std::lock_guard lock(mutex);
      numbers.push_back(frame.frame_number);
      threads.insert(std::this_thread::get_id());
    }
    delivered.notify_all();
    --inside;
  }));
  auto stream = wait_for_stream(*this->capture);
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) stream->push_frame(picture(16, 16));
    });
  }
  for (auto& pusher : pushers) pusher.join();
  {
    // Delivery runs on the capture's own thread: on a busy machine it may not have started when the pushers end.
    std::unique_lock lock(mutex);
    // One delivery is enough to go on. The outcome is not tested here, because the check for an
    // empty list further down reports a timeout.
    delivered.wait_for(lock, std::chrono::seconds(10), [&] { return !numbers.empty(); });
  }
  // Stopping ends delivery, so the lists can be read below without the lock.
  capture.stop_capture();
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(threads.size(), 1u);
  ASSERT_FALSE(numbers.empty());
  // Numbers must run from 0 without gaps or swaps. How many of the 200 pushed frames arrive is
  // left open, since that depends on how fast the delivering thread runs.
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i);
}

}  // namespace
}  // namespace tovanta::thumbnail_test
