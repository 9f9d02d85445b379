// The X11 capture streams under Xvfb: the test draws with a connection of its own and watches what the streams
// deliver.

#include "platform/linux/x11/capture/x11_screen_capture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovanta::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Counts wake-ups of a stream and lets the test wait for the next one.
class Wakes {
 public:
  // The returned function keeps a pointer to this object, so a Wakes has to outlive the stream
  // that calls it. The tests declare it before the stream, which is then destroyed first.
  std::function<void()> callback() {
    return [this] {
      {
        // The inner block releases the lock before the notify, so a woken waiter does not run
        // straight into a mutex that is still held.
        std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  // Compares the running total instead of waiting for a new event, so a wake-up that came before
  // the call counts as well: with seen = 0 and one wake already recorded it returns at once. False
  // means that the limit passed first.
  bool wait_beyond(int seen, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The members are initialised in the order they are declared, and screen and gc both need
// connection, so it must stay first. The capture object is made without this connection: the
// streams see the drawing as that of another X client.
class X11CaptureTest : public ::testing::Test {
 protected:
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_gcontext_t gc = xcb_generate_id(connection);
  std::shared_ptr<ScreenCapture> capture = make_x11_screen_capture();

  void SetUp() override {
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_create_gc(connection, gc, screen->root, 0, nullptr);
    // Paints the root black so that a test does not start from what an earlier one drew.
    fill(screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0x000000);
  }
  // On disconnect the server frees what this client created, so the tests leave their windows and
  // the graphics context to it.
  void TearDown() override { xcb_disconnect(connection); }

  void fill(xcb_drawable_t target, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
            std::uint32_t colour) {
    // One graphics context serves all drawing, so its colour is set anew before each rectangle.
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t rect{x, y, width, height};
    xcb_poly_fill_rectangle(connection, target, gc, 1, &rect);
    // Without this round trip the requests could still sit in the client's buffer when a test
    // starts to wait for their effect.
    xcb_aux_sync();
  }
  // The server handles a client's requests in order, so a reply to this cheap query means that the
  // earlier ones have been processed. Waiting for the reply also flushes the output buffer. The
  // reply is allocated with malloc and belongs to the caller, hence the free().
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

  // The window gets the colour as its background and is also filled with it. The fill ends in a
  // round trip, so the create and map requests have been processed when the id is returned.
  xcb_window_t make_window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                           std::uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {colour};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(connection, window);
    fill(window, 0, 0, width, height, colour);
    return window;
  }

  // Stride counts bytes and a pixel takes four, stored blue first: the bytes 40 c0 20 read back as
  // 0x20c040, the same form that fill() takes. The fourth byte is ignored.
  static std::uint32_t pixel(const CapturedPicture& picture, std::uint32_t x, std::uint32_t y) {
    const auto* p = picture.pixels() + y * picture.stride + x * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }
};

TEST_F(X11CaptureTest, TheScreenStreamDeliversAPictureWhenTheContentChanges) {
  const CaptureTarget whole{CaptureTarget::Kind::monitor, screen->root, 0};
  // The test expects a virtual screen of 1280x720; another size fails here first.
  ASSERT_EQ(capture->target_size(whole).value(), (CaptureSize{1280, 720}));
  Wakes wakes;
  auto stream = capture->open(whole, {.max_fps = 30}, wakes.callback());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(wakes.wait_beyond(0));  // the first picture comes at once
  auto first = (*stream)->try_get_next_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1280u);
  EXPECT_EQ(first->height, 720u);
  EXPECT_EQ(first->stride, 1280u * 4);
  EXPECT_TRUE(first->opaque);  // a 24-bit screen: the fourth byte is padding
  // Fetching takes the picture out, so a second call without a new wake-up finds nothing.
  EXPECT_FALSE((*stream)->try_get_next_frame());

  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wakes.count(), 1) << "a still screen produced pictures";

  fill(screen->root, 100, 50, 40, 30, 0x20c040);
  ASSERT_TRUE(wakes.wait_beyond(1));
  auto changed = (*stream)->try_get_next_frame();
  ASSERT_TRUE(changed);
  // The rectangle covers x 100 to 139 and y 50 to 79, so (110, 60) lies inside it.
  EXPECT_EQ(pixel(*changed, 110, 60), 0x20c040u);
  EXPECT_GT(changed->system_time_100ns, first->system_time_100ns);

  (*stream)->close();
  // Counted after close(), so a picture that was delivered just before it does not disturb the
  // comparison.
  const int after_close = wakes.count();
  fill(screen->root, 0, 0, 10, 10, 0xffffff);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(wakes.count(), after_close);
}

// Pictures lend the stream's shared memory: a picture dropped before the next grab gives its buffer to the next
// picture (the same address every frame), a held one is never written over, and a picture outlives its stream.
TEST_F(X11CaptureTest, PicturesLendTheStreamsBufferAndAHeldPictureIsNotWrittenOver) {
  Wakes wakes;
  auto stream = capture->open({CaptureTarget::Kind::monitor, screen->root, 0}, {.max_fps = 60}, wakes.callback());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(wakes.wait_beyond(0, 30s));
  // Reads the count before it paints; read afterwards, it could already include the wake-up of
  // this very change, and the wait would run into its limit.
  auto next_after = [&](std::uint32_t colour) {
    const int seen = wakes.count();
    fill(screen->root, 200, 100, 50, 50, colour);
    EXPECT_TRUE(wakes.wait_beyond(seen));
    return (*stream)->try_get_next_frame();
  };
  const std::uint8_t* buffer = nullptr;
  {
    auto first = (*stream)->try_get_next_frame();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->lent);
    EXPECT_TRUE(first->bgra.empty()) << "the picture was copied";
    EXPECT_EQ(first->byte_count(), std::size_t{1280} * 720 * 4);
    // Only the address is kept. The picture itself dies with this block and gives its buffer back
    // before the next change is painted.
    buffer = first->pixels();
  }
  // Each picture is dropped at the end of its round, which is why the same address can come back
  // in the next.
  for (const std::uint32_t colour : {0x102030u, 0x405060u}) {
    auto picture = next_after(colour);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels(), buffer);
    EXPECT_EQ(pixel(*picture, 210, 110), colour);
  }

  // Still the first buffer, since the loop's last picture is gone. From here on this one is held,
  // so the next grab needs memory of its own.
  auto held = next_after(0x708090);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->pixels(), buffer);
  auto later = next_after(0xa0b0c0);
  ASSERT_TRUE(later);
  EXPECT_NE(later->pixels(), buffer);
  EXPECT_EQ(pixel(*held, 210, 110), 0x708090u);
  EXPECT_EQ(pixel(*later, 210, 110), 0xa0b0c0u);

  (*stream)->close();
  // Destroys the stream object itself while both pictures are alive; their pixels must stay
  // readable and unchanged.
  stream->reset();
  EXPECT_EQ(pixel(*held, 210, 110), 0x708090u);
  EXPECT_EQ(pixel(*later, 210, 110), 0xa0b0c0u);
}

TEST_F(X11CaptureTest, PicturesComeAtMostMaxFpsTimesASecond) {
  Wakes wakes;
  auto stream = capture->open({CaptureTarget::Kind::monitor, screen->root, 0}, {.max_fps = 5}, wakes.callback());
  ASSERT_TRUE(stream);
  // The first picture ends the stream's start, which a busy machine can make slow; the rate is counted after it.
  ASSERT_TRUE(wakes.wait_beyond(0, 30s));
  const int first = wakes.count();
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t i = 0;
  // Paints about every 5 ms, far more often than the rate allows. The counter lives outside the
  // loop so that the paint after it uses a colour not used before.
  for (; std::chrono::steady_clock::now() - start < 1s; ++i) {
    fill(screen->root, 0, 0, 64, 64, i * 0x010203);
    std::this_thread::sleep_for(5ms);
  }
  // At 5 a second, pictures are 200 ms apart, which makes about five in this second; six leaves
  // room for one at the edge.
  EXPECT_LE(wakes.count() - first, 6);
  // Changes still make pictures: the limit paces them, it does not stop them.
  fill(screen->root, 0, 0, 64, 64, i * 0x010203);
  EXPECT_TRUE(wakes.wait_beyond(first, 30s));
}

TEST_F(X11CaptureTest, AWindowStreamFollowsItsWindowEvenWhenCoveredAndStopsWhenItIsDestroyed) {
  const xcb_window_t window = make_window(50, 50, 200, 150, 0x3366cc);
  const CaptureTarget target{CaptureTarget::Kind::window, 0, window};
  ASSERT_EQ(capture->target_size(target).value(), (CaptureSize{200, 150}));
  Wakes wakes;
  auto stream = capture->open(target, {.max_fps = 30}, wakes.callback());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(wakes.wait_beyond(0));
  auto first = (*stream)->try_get_next_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 200u);
  EXPECT_EQ(pixel(*first, 10, 10), 0x3366ccu);

  // Spans 0 to 399 in both directions, while the window lies at x 50 to 249 and y 50 to 199. The
  // next paint goes to the hidden window.
  make_window(0, 0, 400, 400, 0xff0000);  // covers it entirely
  fill(window, 0, 0, 20, 20, 0x00ff00);
  ASSERT_TRUE(wakes.wait_beyond(1));
  auto covered = (*stream)->try_get_next_frame();
  ASSERT_TRUE(covered);
  // (10, 10) is inside the new green patch and (100, 100) outside it. Red at either point would
  // mean that the picture was taken from the screen and not from the window.
  EXPECT_EQ(pixel(*covered, 10, 10), 0x00ff00u);
  EXPECT_EQ(pixel(*covered, 100, 100), 0x3366ccu);

  const std::uint32_t size[] = {320, 240};
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  xcb_aux_sync();
  // The size is that of the window now, asked for before a picture of the new size has been
  // fetched.
  EXPECT_EQ((*stream)->content_size().value(), (CaptureSize{320, 240}));
  const int before_resize_frame = wakes.count();
  fill(window, 0, 0, 320, 240, 0x123456);
  ASSERT_TRUE(wakes.wait_beyond(before_resize_frame));
  // 100 ms are about three frame periods at 30 fps, time for a picture from around the resize to
  // be replaced by a newer one.
  std::this_thread::sleep_for(100ms);
  auto resized = (*stream)->try_get_next_frame();
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width, 320u);
  EXPECT_EQ(resized->height, 240u);

  xcb_destroy_window(connection, window);
  xcb_aux_sync();
  std::this_thread::sleep_for(200ms);
  // The count is taken 200 ms after the destroy, so that a last picture already on its way is not
  // mistaken for a new one.
  const int after_destroy = wakes.count();
  EXPECT_FALSE((*stream)->content_size());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(wakes.count(), after_destroy);
}

TEST_F(X11CaptureTest, AnUnmappedWindowIsCapturedOnceItIsMapped) {
  const xcb_window_t window = make_window(10, 10, 120, 90, 0x445566);
  xcb_unmap_window(connection, window);
  xcb_aux_sync();
  Wakes wakes;
  auto stream = capture->open({CaptureTarget::Kind::window, 0, window}, {.max_fps = 30}, wakes.callback());
  ASSERT_TRUE(stream) << stream.error();
  // Opening an unmapped window succeeds but yields no picture. Running into the limit is the
  // expected result here, so it is kept short.
  EXPECT_FALSE(wakes.wait_beyond(0, 300ms));
  xcb_map_window(connection, window);
  // Draws only after the map request, since X need not keep what was drawn while a window was
  // unmapped; the round trip inside fill() also sends that request.
  fill(window, 0, 0, 120, 90, 0x445566);
  ASSERT_TRUE(wakes.wait_beyond(0));
  auto picture = (*stream)->try_get_next_frame();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 120u);
  EXPECT_EQ(pixel(*picture, 60, 45), 0x445566u);
}

TEST_F(X11CaptureTest, UnknownTargetsFailWithTheXErrorText) {
  EXPECT_EQ(capture->target_size({CaptureTarget::Kind::window, 0, 0x7fffff0}).error(),
            "Error { code: 3, message: \"BadWindow (invalid Window parameter)\" }");
  // Unlike a missing window, an unknown monitor is not an X protocol error: the code is 0 and the
  // message names the id.
  EXPECT_EQ(capture->target_size({CaptureTarget::Kind::monitor, 12345, 0}).error(),
            "Error { code: 0, message: \"no monitor with id 12345\" }");
  EXPECT_FALSE(capture->open({CaptureTarget::Kind::window, 0, 0x7fffff0}, {}, [] {}));
  // A handle beyond 32 bits names no window, not the window of its low bits.
  const xcb_window_t window = make_window(0, 0, 50, 50, 0x101010);
  // For a window 0x200001 this gives 0x100200001. Cut to 32 bits it would name the live window
  // again, and both calls below would wrongly succeed.
  const CaptureWindowId aliased = (std::int64_t{1} << 32) | window;
  EXPECT_EQ(capture->target_size({CaptureTarget::Kind::window, 0, aliased}).error(),
            "Error { code: 3, message: \"BadWindow (invalid Window parameter)\" }");
  EXPECT_FALSE(capture->open({CaptureTarget::Kind::window, 0, aliased}, {}, [] {}));
}

}  // namespace
}  // namespace tovanta::platform::x11
