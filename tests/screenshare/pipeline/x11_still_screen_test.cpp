// A capture pipeline on the real X11 capture under Xvfb, with the scripted encoder: what a still screen costs. The
// X server's DAMAGE and the pipeline's own picture comparison run for real, so this waits real seconds.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

#include "platform/linux/system_clock.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/layout/x11_screen_layout.h"
#include "screenshare/pipeline/pipeline_support.h"

namespace tovanta::pipeline_test {
namespace {

class StillScreenTest : public ::testing::Test {
 protected:
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_gcontext_t gc = xcb_generate_id(connection);
  std::shared_ptr<EncoderScript> script = std::make_shared<EncoderScript>();
  pl::SharedFlag keyframe_request = pl::make_flag(true);
  std::optional<pl::FrameReceiver> frames;
  std::optional<pl::WgcPipelineHandle> handle;
  std::vector<EncodedFrame> received;

  void SetUp() override {
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_create_gc(connection, gc, screen->root, 0, nullptr);
    paint_page();
  }
  void TearDown() override {
    handle.reset();
    xcb_disconnect(connection);
  }

  // The same page every time: a light background with a few dark lines.
  void paint_page() {
    fill(0, 0, screen->width_in_pixels, screen->height_in_pixels, 0xf0f0f0);
    paint_lines();
  }
  // Damage without a change: every pixel drawn is the one already there, at every instant (repainting the whole
  // page would show a capture taken between its steps a background without lines).
  void paint_lines() {
    for (std::int16_t y = 40; y < 600; y += 24) fill(40, y, 900, 12, 0x303030);
    sync();
  }
  void fill(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height, std::uint32_t colour) {
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t rect{x, y, width, height};
    xcb_poly_fill_rectangle(connection, screen->root, gc, 1, &rect);
  }
  void sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

  void start() {
    auto [sender, receiver] = pl::make_frame_queue();
    frames.emplace(std::move(receiver));
    pl::PipelineServices services{platform::x11::make_x11_screen_capture(),
                                  platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop()),
                                  platform::make_system_clock(), [script = script] {
                                    screenshare::EncoderCandidates candidates;
                                    candidates.hardware.push_back(std::make_unique<ScriptedCandidate>(script));
                                    return candidates;
                                  }};
    auto started = pl::start_wgc_capture_thread(std::move(services), {pl::PrimaryMonitor{}, 1280, 720, 30, 1'000'000},
                                                {std::move(sender), keyframe_request, pl::make_bitrate(0)});
    ASSERT_TRUE(started) << started.error();
    handle.emplace(std::move(*started));
  }
  // Frames queued so far, all of them kept.
  std::size_t frame_count() {
    while (auto frame = frames->try_receive()) received.push_back(std::move(*frame));
    return received.size();
  }
  bool frames_reach(std::size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (frame_count() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return frame_count() >= count;
  }
};

TEST_F(StillScreenTest, AStillScreenEncodesNothingAndAChangedPixelOneFrame) {
  start();
  ASSERT_TRUE(frames_reach(1, 5s));  // the first picture, as a keyframe
  ASSERT_TRUE(received[0].is_keyframe);

  // Five seconds: the first half untouched, the second half repainted with the same pixels at about 30 fps.
  std::this_thread::sleep_for(2500ms);
  for (int i = 0; i < 75; ++i) {
    paint_lines();
    std::this_thread::sleep_for(33ms);
  }
  // The only frame allowed is the keep-alive rule's idle keyframe, owed after a delta; there was none.
  EXPECT_EQ(frame_count(), 1u) << "a still screen was encoded again";

  fill(320, 20, 1, 1, 0xff0000);  // one pixel
  sync();
  ASSERT_TRUE(frames_reach(2, 3s)) << "a changed pixel produced no frame";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frame_count(), 2u);
  EXPECT_FALSE(received[1].is_keyframe);
}

}  // namespace
}  // namespace tovanta::pipeline_test
