// The teacher's side of the capture end-to-end test and benchmark: the broadcast and capture-pipeline commands
// through the IPC dispatcher, on the real X11 capture, openh264 and the webrtcbin engine. One JSON object per line,
// as the broadcast signalling peer speaks: out {"type":"reply"|"event"|"log",..}; in {"command":..,"args":{..}},
// {"type":"window","action":"create"|"destroy"} (a painted top-level window: replies {"type":"window","id":..}),
// {"type":"paint","counter":true|false,"scroll":true|false} (the screen animates, with a frame counter drawn as
// blocks when asked; a scrolling page of text lines rather than a changing shade with "scroll"),
// {"type":"cpu"} (replies {"type":"cpu","process_ns":..,"painter_ns":..,"wall_ns":..}, painter_ns being the
// painting thread's own share) and {"type":"quit"}.

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/capture_pipeline.h"
#include "commands/screenshare.h"
#include "core/log.h"
#include "fakes/fake_shell.h"
#include "ipc/dispatcher.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/layout/x11_screen_layout.h"
#include "platform/network_adapters.h"
#include "screenshare/broadcast/line_peer.h"
#include "screenshare/screenshare_state.h"

namespace {

using namespace tovanta;
using namespace std::chrono_literals;

using line_peer::kOrigin;
using line_peer::run_command;
using line_peer::write_line;

std::int64_t process_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Draws on the display from its own connection: a full-screen background whose shade moves every 33 ms, with
// the frame number as 16 black or white blocks in the top-left corner, and test windows on request.
class Painter {
 public:
  static constexpr int kBlock = 32;  // side of one counter bit's block, in pixels

  Painter() : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    xcb_flush(connection_);
  }
  ~Painter() {
    stop_animation();
    xcb_disconnect(connection_);
  }

  void animate(bool counter, bool scroll) {
    stop_animation();
    running_ = true;
    thread_ = std::thread([this, counter, scroll] {
      clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
      pthread_getcpuclockid(pthread_self(), &clock);
      cpu_clock_ = clock;
      std::uint32_t frame = 0;
      while (running_) {
        {
          std::lock_guard lock(mutex_);
          if (scroll) {
            scroll_page(frame);
          } else {
            fill(screen_->root, 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, shade(frame));
          }
          if (counter) draw_counter(frame);
          xcb_flush(connection_);
        }
        // Frame numbers and their drawing times, for the viewer's latency reading.
        if (counter)
          write_line({{"type", "painted"},
                      {"frame", frame},
                      {"unix_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()}});
        ++frame;
        std::this_thread::sleep_for(33ms);
      }
    });
  }

  // CPU time of the painting thread so far.
  std::int64_t painter_ns() const {
    if (!thread_.joinable()) return 0;
    timespec now{};
    clock_gettime(cpu_clock_, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }

  std::uint32_t create_window() {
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

  void destroy_window(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
  }

 private:
  static std::uint32_t shade(std::uint32_t frame) {
    const std::uint32_t level = 40 + (frame * 7) % 160;
    return (level << 16) | ((200 - level) << 8) | 96;
  }
  void fill(xcb_drawable_t target, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
            std::uint32_t colour) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t rect{x, y, width, height};
    xcb_poly_fill_rectangle(connection_, target, gc_, 1, &rect);
  }
  // A page of text lines scrolling up by kScrollStep rows a frame below the counter's strip: the server copies
  // the page up and the new rows are drawn at the bottom, as a browser scrolls.
  void scroll_page(std::uint32_t frame) {
    constexpr int kScrollStep = 4, kLinePitch = 20, kInk = 12;
    const int width = screen_->width_in_pixels, height = screen_->height_in_pixels;
    if (frame == 0) fill(screen_->root, 0, kBlock, width, height - kBlock, 0xffffff);
    xcb_copy_area(connection_, screen_->root, screen_->root, gc_, 0, kBlock + kScrollStep, 0, kBlock, width,
                  height - kBlock - kScrollStep);
    fill(screen_->root, 0, height - kScrollStep, width, kScrollStep, 0xffffff);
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
    xcb_poly_fill_rectangle(connection_, screen_->root, gc_, static_cast<std::uint32_t>(ink.size()), ink.data());
  }

  void draw_counter(std::uint32_t frame) {
    for (int bit = 0; bit < 16; ++bit) {
      const bool on = ((frame >> bit) & 1) != 0;
      fill(screen_->root, static_cast<std::int16_t>(bit * kBlock), 0, kBlock, kBlock, on ? 0xffffff : 0x000000);
    }
  }
  void stop_animation() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::atomic<clockid_t> cpu_clock_{CLOCK_THREAD_CPUTIME_ID};
};

}  // namespace

int main() {
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  line_peer::install_line_log(*environment);
  auto clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  auto state = line_peer::make_broadcast_state(environment);
  if (!state) {
    std::cerr << "pipeline peer: " << state.error() << std::endl;
    return 1;
  }
  ipc::ManagedStates states;
  (void)states.manage(*state);
  auto pipelines = std::make_shared<screenshare::pipeline::WgcPipelineRegistry>();
  ipc::CommandRegistry commands;
  commands::register_broadcast_commands(commands);
  commands::register_capture_pipeline_commands(commands, {pipelines,
                                                          {platform::x11::make_x11_screen_capture(),
                                                           platform::x11::make_x11_screen_layout(),
                                                           platform::make_system_clock(),
                                                           {}}});
  fakes::FakeAppHandle app;
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(kOrigin)}});
  if (!dispatcher) {
    std::cerr << "pipeline peer: " << dispatcher.error() << std::endl;
    return 1;
  }
  Painter painter;

  const auto wall_start = std::chrono::steady_clock::now();
  {
    line_peer::EventRelay events(app);
    line_peer::serve_lines(*dispatcher, [&](const std::string& type, const Json& message) {
      if (type == "window") {
        if (message.value("action", "") == "create") {
          write_line({{"type", "window"}, {"id", painter.create_window()}});
        } else {
          painter.destroy_window(message.value("id", 0u));
          write_line({{"type", "window"}, {"destroyed", message.value("id", 0u)}});
        }
        return true;
      }
      if (type == "paint") {
        painter.animate(message.value("counter", false), message.value("scroll", false));
        return true;
      }
      if (type == "cpu") {
        write_line({{"type", "cpu"},
                    {"process_ns", process_cpu_ns()},
                    {"painter_ns", painter.painter_ns()},
                    {"wall_ns",
                     std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall_start)
                         .count()}});
        return true;
      }
      return false;
    });
  }
  commands::shut_down_wgc_pipelines(*pipelines);
  std::vector<std::string> ids;
  for (const auto& [id, session] : (*state)->broadcast_sessions) ids.push_back(id);
  for (const auto& id : ids) run_command(*dispatcher, "screenshare_broadcast_reset_session", {{"sessionId", id}});
  runtime.shutdown();
  return 0;
}
