// Thumbnails of a real X11 screen (Xvfb): a window of noise covers the screen, so the JPEG has to be fitted to its
// byte budget; the student thumbnail event and the one-shot thumbnail both carry JPEGs that decode.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/base64.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_shell.h"
#include "fakes/run_task.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/layout/x11_screen_layout.h"
#include "screenshare/capture/source_lists.h"
#include "screenshare/capture/student_thumbnails.h"
#include "screenshare/capture/thumbnail_jpeg.h"
#include "thumbnail_jpeg_check.h"
#include "x11_test_desktop.h"

namespace tovanta::thumbnail_test {
namespace {

using namespace std::chrono_literals;
namespace cap = screenshare::capture;

class X11Thumbnail : public ::testing::Test, protected X11TestDesktop {
 protected:
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
  cap::CaptureServices services{platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop()),
                                platform::x11::make_x11_screen_capture(), clock};

  // A window of random pixels over the whole screen.
  void cover_with_noise() {
    const std::uint16_t width = screen->width_in_pixels;
    const std::uint16_t height = screen->height_in_pixels;
    const auto window = make_window(0, 0, width, height, "Noise");
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);
    std::mt19937 random(7);
    const std::uint16_t rows_per_put = 32;  // keeps each request well under the server's size limit
    std::vector<std::uint32_t> pixels(std::size_t{width} * rows_per_put);
    for (std::uint16_t top = 0; top < height; top += rows_per_put) {
      const auto rows = static_cast<std::uint16_t>(std::min<int>(rows_per_put, height - top));
      for (auto& pixel : pixels) pixel = random() & 0xFFFFFF;
      xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, rows, 0, static_cast<std::int16_t>(top),
                    0, screen->root_depth, static_cast<std::uint32_t>(std::size_t{width} * rows * 4),
                    reinterpret_cast<const std::uint8_t*>(pixels.data()));
    }
    xcb_free_gc(connection, gc);
    sync();
  }
};

TEST_F(X11Thumbnail, StudentThumbnailOfTheScreenFitsTheBudget) {
  cover_with_noise();
  fakes::ScopedCapture logs;
  fakes::FakeAppHandle app;
  async::Runtime runtime(*clock, {.worker_threads = 2, .blocking_threads = 1});
  cap::StudentThumbnails thumbnails(services);
  cap::StudentThumbnailStartOptions options;
  options.session_id = "x11.1";
  fakes::run_task(runtime, thumbnails.start(options, app, runtime));

  std::optional<std::string> payload;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!payload && std::chrono::steady_clock::now() < deadline) {
    for (const auto& event : app.emitted())
      if (event.name == "student-thumbnail-frame:x11_1") payload = event.payload;
    if (!payload) std::this_thread::yield();
  }
  fakes::run_task(runtime, thumbnails.stop("x11.1", runtime));
  runtime.shutdown();
  ASSERT_TRUE(payload) << "no thumbnail within 20 s: " << thumbnails.status("x11.1").dump();
  const auto parsed = parse_json(*payload).value();
  const auto bytes = base64_decode(parsed["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_LE(bytes->size(), cap::kThumbnailMaxBytes);
  const auto jpeg = decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, parsed["width"].get<int>());
  EXPECT_EQ(jpeg->height, parsed["height"].get<int>());
  EXPECT_LE(std::max(jpeg->width, jpeg->height), 426);
  EXPECT_TRUE(jpeg->baseline);
  // Noise does not fit at the first quality: the budget loop had to work.
  EXPECT_TRUE(logs.sink().contains("[StudentThumbnail] compressed to budget bytes="));
}

TEST_F(X11Thumbnail, OneShotThumbnailOfTheScreen) {
  cover_with_noise();
  // The first frame can take a moment on a loaded machine; the 800 ms wait is the command's own.
  cap::WgcThumbnailOptions options;
  options.source_kind = "screen";
  Result<std::string> url = fail("not tried");
  for (int attempt = 0; attempt < 5 && !url; ++attempt) url = cap::capture_thumbnail(options, services);
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->starts_with("data:image/jpeg;base64,"));
  const auto bytes = base64_decode(std::string_view(*url).substr(23));
  ASSERT_TRUE(bytes);
  const auto jpeg = decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 320);
  EXPECT_EQ(jpeg->height, 240);
}

}  // namespace
}  // namespace tovanta::thumbnail_test
