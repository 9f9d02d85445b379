#include "screen_painter.h"

#include <pthread.h>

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
      {
        std::lock_guard lock(mutex_);
        if (options.cover) raise_cover();
        if (options.scroll) {
          scroll_page(frame);
        } else {
          fill(target_, 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, shade(frame));
        }
        if (options.counter) draw_counter(frame);
        xcb_flush(connection_);
      }
      if (options.counter && painted) painted(frame, unix_ms_now());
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

// A page of text lines scrolling up by kScrollStep rows a frame below the counter's strip: the server copies the
// page up and the new rows are drawn at the bottom, as a browser scrolls.
void ScreenPainter::scroll_page(std::uint32_t frame) {
  constexpr int kScrollStep = 4, kLinePitch = 20, kInk = 12;
  const int width = screen_->width_in_pixels, height = screen_->height_in_pixels;
  if (frame == 0) fill(target_, 0, kBlock, width, height - kBlock, 0xffffff);
  xcb_copy_area(connection_, target_, target_, gc_, 0, kBlock + kScrollStep, 0, kBlock, width,
                height - kBlock - kScrollStep);
  fill(target_, 0, height - kScrollStep, width, kScrollStep, 0xffffff);
  std::vector<xcb_rectangle_t> ink;
  for (int row = 0; row < kScrollStep; ++row) {
    const std::uint32_t page_row = frame * kScrollStep + row;
    if (page_row % kLinePitch >= kInk) continue;
    std::uint32_t seed = (page_row / kLinePitch) * 2654435761u;
    for (int x = 40; x < width - 40;) {
      seed = seed * 1664525u + 1013904223u;
      const int word = 6 + static_cast<int>((seed >> 16) % 60);
      ink.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(height - kScrollStep + row),
                     static_cast<std::uint16_t>(word), 1});
      x += word + 8;
    }
  }
  const std::uint32_t black = 0x202020;
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &black);
  xcb_poly_fill_rectangle(connection_, target_, gc_, static_cast<std::uint32_t>(ink.size()), ink.data());
}

void ScreenPainter::draw_counter(std::uint32_t frame) {
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const bool on = ((frame >> bit) & 1) != 0;
    fill(target_, static_cast<std::int16_t>(bit * kBlock), 0, kBlock, kBlock, on ? 0xffffff : 0x000000);
  }
}

// Windows mapped later (an application's) stack above the cover: it is raised again before every frame.
void ScreenPainter::raise_cover() {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, cover_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void ScreenPainter::stop_animation() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovanta::painting
