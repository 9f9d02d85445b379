#include "screen_painter.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace tovanta::painting {

using namespace std::chrono_literals;

namespace {

std::uint32_t shade(std::uint32_t frame) {
  const std::uint32_t level = 40 + (frame * 7) % 160;
  return (level << 16) | ((200 - level) << 8) | 96;
}

std::uint32_t mix(std::uint32_t value) {
  value ^= value >> 16;
  value *= 0x7feb352dU;
  value ^= value >> 15;
  value *= 0x846ca68bU;
  return value ^ (value >> 16);
}

std::uint32_t rgb(int r, int g, int b) {
  const auto clamp = [](int v) { return static_cast<std::uint32_t>(std::min(255, std::max(0, v))); };
  return (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

// One pixel of the page, a function of its page row and column only, so that the page repeats exactly. Each block of
// 240 rows has 160 rows of text and 80 rows in which a photograph-like picture stands left of more text. Text is
// glyph-like strokes with grey edges, as anti-aliased type is, some words in link blue; the picture is smooth colour
// in many shades. Neither sender gets a page of two colours, and neither gets noise.
std::uint32_t page_pixel(std::uint32_t page_row, int x, int width) {
  constexpr int kLinePitch = 20, kInk = 12, kBlockRows = 240, kTextRows = 160, kPictureLeft = 40, kPictureWidth = 720;
  const int row_in_block = static_cast<int>(page_row % kBlockRows);
  if (row_in_block >= kTextRows && x >= kPictureLeft && x < kPictureLeft + kPictureWidth) {
    const int u = x - kPictureLeft, v = row_in_block - kTextRows;
    const int picture = static_cast<int>(page_row / kBlockRows);
    return rgb(70 + u / 5 + v + picture * 20, 120 + (v * 2) - u / 12, 180 - u / 6 + picture * 10);
  }
  const int line_row = static_cast<int>(page_row % kLinePitch);
  if (line_row >= kInk || x < 40 || x >= width - 40) return 0xffffff;
  // Words: a run of glyphs 6 to 65 pixels wide, then 8 pixels of space, placed by the line's own seed.
  const std::uint32_t line = page_row / kLinePitch;
  std::uint32_t seed = line * 2654435761u;
  for (int start = 40, word_index = 0; start < width - 40; ++word_index) {
    seed = seed * 1664525u + 1013904223u;
    const int word = 6 + static_cast<int>((seed >> 16) % 60);
    if (x < start + word) {
      // Glyphs 7 pixels wide: a 2-pixel stroke, grey on both sides of it, a gap; strokes shift with the row.
      const int column = (x - start + line_row / 3 + static_cast<int>(seed >> 28)) % 7;
      const int ink = column == 1 || column == 2 ? 0 : column == 0 || column == 3 ? 1 : 2;
      const bool link = (mix(line * 31u + static_cast<std::uint32_t>(word_index)) % 9) == 0;
      if (ink == 2) return 0xffffff;
      if (link) return ink == 0 ? rgb(26, 13, 171) : rgb(150, 145, 215);
      return ink == 0 ? rgb(32, 33, 36) : rgb(160, 160, 162);
    }
    if (x < start + word + 8) return 0xffffff;
    start += word + 8;
  }
  return 0xffffff;
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ScreenPainter::ScreenPainter() : connection_(xcb_connect(nullptr, nullptr)) {
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  target_ = screen_->root;
  gc_ = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  xcb_flush(connection_);
}

ScreenPainter::~ScreenPainter() {
  stop_animation();
  xcb_disconnect(connection_);
}

void ScreenPainter::animate(Options options, PaintedCallback painted) {
  stop_animation();
  if (options.cover && cover_ == 0) {
    std::lock_guard lock(mutex_);
    cover_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {0x000000, 1};  // background pixel, override-redirect
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, screen_->root, 0, 0, screen_->width_in_pixels,
                      screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover_);
    xcb_flush(connection_);
  }
  target_ = options.cover ? cover_ : screen_->root;
  running_ = true;
  thread_ = std::thread([this, options, painted = std::move(painted)] {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &clock);
    cpu_clock_ = clock;
    std::uint32_t frame = 0;
    while (running_) {
      const bool picture = options.picture >= 0;
      constexpr std::uint32_t kFramesPerSecond = 30;
      const bool again = picture && options.refresh && frame % kFramesPerSecond == 0;
      const bool paint = !((options.scroll && options.still) || picture) || frame == 0 || again;
      if (options.cover && !paint) {
        // A still cover is not drawn again, but a window the application maps later must not stay above it.
        std::lock_guard lock(mutex_);
        raise_cover();
        xcb_flush(connection_);
      }
      if (paint) {
        std::lock_guard lock(mutex_);
        if (options.cover) raise_cover();
        if (picture) {
          still_picture(static_cast<std::uint32_t>(options.picture) & 0xffffff);
        } else if (options.scroll) {
          // The top copy first and the bottom copy last: a picture taken in between shows two numbers.
          if (options.counter) draw_counter(frame);
          if (options.still) {
            still_page();
          } else {
            scroll_page(frame);
          }
          if (options.counter) draw_counter(frame, screen_->height_in_pixels - kBlock);
        } else {
          fill(target_, 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, shade(frame));
          if (options.counter) draw_counter(frame);
        }
        xcb_flush(connection_);
      }
      if (paint && (options.counter || (picture && frame == 0)) && painted) painted(frame, unix_ms_now());
      ++frame;
      std::this_thread::sleep_for(33ms);
    }
  });
}

std::int64_t ScreenPainter::painter_ns() const {
  if (!thread_.joinable()) return 0;
  timespec now{};
  clock_gettime(cpu_clock_, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::uint32_t ScreenPainter::create_window() {
  std::lock_guard lock(mutex_);
  const xcb_window_t window = xcb_generate_id(connection_);
  const std::uint32_t values[] = {0x3366cc};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 40, 40, 320, 240, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(connection_, window);
  fill(window, 0, 0, 320, 240, 0x3366cc);
  xcb_flush(connection_);
  return window;
}

void ScreenPainter::destroy_window(std::uint32_t window) {
  std::lock_guard lock(mutex_);
  xcb_destroy_window(connection_, window);
  xcb_flush(connection_);
}

void ScreenPainter::fill(xcb_drawable_t target, std::int16_t x, std::int16_t y, std::uint16_t width,
                         std::uint16_t height, std::uint32_t colour) {
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
  const xcb_rectangle_t rect{x, y, width, height};
  xcb_poly_fill_rectangle(connection_, target, gc_, 1, &rect);
}

// The page scrolls up by kScrollStep rows a frame between the two counter strips: the server copies the page up and
// the new rows are drawn at the bottom, as a browser scrolls.
void ScreenPainter::scroll_page(std::uint32_t frame) {
  const int width = screen_->width_in_pixels, height = screen_->height_in_pixels;
  const int bottom = height - kBlock;  // the lower counter strip starts here
  if (frame == 0) fill(target_, 0, kBlock, width, bottom - kBlock, 0xffffff);
  xcb_copy_area(connection_, target_, target_, gc_, 0, kBlock + kScrollStep, 0, kBlock, width,
                bottom - kBlock - kScrollStep);
  put_page_rows(frame * kScrollStep, kScrollStep, bottom - kScrollStep);
}

// One flat colour and a shape large enough to survive any scaling: a viewer can tell one display's picture from
// another's by its colour alone. The cover keeps the colour as its background, so an exposure restores it.
void ScreenPainter::still_picture(std::uint32_t colour) {
  const int width = screen_->width_in_pixels, height = screen_->height_in_pixels;
  if (target_ == cover_ && cover_ != 0) xcb_change_window_attributes(connection_, cover_, XCB_CW_BACK_PIXEL, &colour);
  fill(target_, 0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), colour);
  fill(target_, static_cast<std::int16_t>(width / 4), static_cast<std::int16_t>(height / 4),
       static_cast<std::uint16_t>(width / 2), static_cast<std::uint16_t>(height / 2), colour ^ 0xffffff);
}

// The whole page area at once, as the scrolling page shows it after its first screenful.
void ScreenPainter::still_page() {
  const int height = screen_->height_in_pixels;
  constexpr int kChunk = 16;  // rows a request, well inside the core protocol's request size
  for (int y = kBlock; y < height - kBlock; y += kChunk)
    put_page_rows(static_cast<std::uint32_t>(y - kBlock), std::min(kChunk, height - kBlock - y), y);
}

void ScreenPainter::put_page_rows(std::uint32_t first_page_row, int rows, int y) {
  const int width = screen_->width_in_pixels;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * rows);
  for (int row = 0; row < rows; ++row) {
    const std::uint32_t page_row = (first_page_row + static_cast<std::uint32_t>(row)) % kPageRows;
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(row) * width + x] = page_pixel(page_row, x, width);
  }
  xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, target_, gc_, static_cast<std::uint16_t>(width),
                static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, screen_->root_depth,
                static_cast<std::uint32_t>(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
}

void ScreenPainter::draw_counter(std::uint32_t frame, int y) {
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const bool on = ((frame >> bit) & 1) != 0;
    fill(target_, static_cast<std::int16_t>(bit * kBlock), static_cast<std::int16_t>(y), kBlock, kBlock,
         on ? 0xffffff : 0x000000);
  }
}

// Windows mapped later (an application's) stack above the cover: it is raised again every frame period.
void ScreenPainter::raise_cover() {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, cover_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void ScreenPainter::stop_animation() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovanta::painting
