// Moving content for the capture benchmarks and end-to-end tests: a full-screen shade that changes every 33 ms (or a
// scrolling page of text and pictures), with the frame number drawn as 16 black or white blocks in the top-left
// corner so that a viewer can read it back from the decoded picture, and plain test windows on request. The
// scrolling page draws the counter twice, at the top before the frame's other drawing and at the bottom after it,
// so that a viewer can tell a whole frame from a torn one: both copies agree only on a whole frame.
//
// Threads: construct, animate(), create_window(), destroy_window() and destroy from one controlling thread; the
// painting runs on a thread of its own, which calls the `painted` callback after each frame is flushed.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tovanta::painting {

class ScreenPainter {
 public:
  static constexpr int kBlock = 32;  // side of one counter bit's block, in pixels
  static constexpr int kCounterBits = 16;
  // Rows of the scrolling page before it repeats: 240 frames, 8 s at 30 frames a second.
  static constexpr int kPageRows = 960;
  static constexpr int kScrollStep = 4;

  // Frame number and the wall-clock time (Unix ms) at which it reached the display server.
  using PaintedCallback = std::function<void(std::uint32_t frame, std::int64_t unix_ms)>;

  struct Options {
    bool counter = false;  // draw the frame counter and report each frame through `painted`
    bool scroll = false;   // a scrolling page of text and pictures rather than a changing shade
    // With `scroll`: the page is drawn once, filling the screen, and then stands still (one `painted` frame).
    bool still = false;
    // Paint into a full-screen override-redirect window kept above every other window, rather than on the root
    // window: the content stays in view when an application's own windows are open on the display.
    bool cover = false;
    // A still picture rather than any animation: the whole screen in this colour (0xRRGGBB) with a large centred
    // rectangle of the opposite colour, drawn once. Negative: no picture.
    std::int64_t picture = -1;
    // With `picture`: drawn again every second with the same pixels, as a live screen keeps being drawn, so that a
    // capture that took its picture half drawn gets the whole one.
    bool refresh = false;
  };

  ScreenPainter();
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  // Starts (or restarts) the animation.
  void animate(Options options, PaintedCallback painted = {});
  // CPU time of the painting thread so far (0 before the first animation).
  std::int64_t painter_ns() const;

  std::uint32_t create_window();
  void destroy_window(std::uint32_t window);

 private:
  void fill(xcb_drawable_t target, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
            std::uint32_t colour);
  void scroll_page(std::uint32_t frame);
  void still_page();
  void still_picture(std::uint32_t colour);
  void put_page_rows(std::uint32_t first_page_row, int rows, int y);
  void draw_counter(std::uint32_t frame, int y = 0);
  void raise_cover();
  void stop_animation();

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_;
  xcb_drawable_t target_;
  xcb_window_t cover_ = 0;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::atomic<clockid_t> cpu_clock_{CLOCK_THREAD_CPUTIME_ID};
};

}  // namespace tovanta::painting
