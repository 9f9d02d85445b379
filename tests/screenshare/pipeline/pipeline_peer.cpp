// The teacher's side of the capture end-to-end test and benchmark: the broadcast and capture-pipeline commands
// through the IPC dispatcher, on the real X11 capture, openh264 and the webrtcbin engine. One JSON object per line,
// as the broadcast signalling peer speaks: out {"type":"reply"|"event"|"log",..}; in {"command":..,"args":{..}},
// {"type":"window","action":"create"|"destroy"} (a painted top-level window: replies {"type":"window","id":..}),
// {"type":"paint","counter":true|false,"scroll":true|false,"still":true|false} (the screen animates, with a frame
// counter drawn as blocks when asked; a scrolling page of text and pictures rather than a changing shade with
// "scroll", that page standing still with "still" as well),
// {"type":"cpu"} (replies {"type":"cpu","process_ns":..,"painter_ns":..,"wall_ns":..}, painter_ns being the
// painting thread's own share) and {"type":"quit"}.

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
#include "screen_painter.h"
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
  commands::register_capture_pipeline_commands(
      commands, {pipelines,
                 {platform::x11::make_x11_screen_capture(),
                  platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop()),
                  platform::make_system_clock(),
                  {}}});
  fakes::FakeAppHandle app;
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(kOrigin)}});
  if (!dispatcher) {
    std::cerr << "pipeline peer: " << dispatcher.error() << std::endl;
    return 1;
  }
  painting::ScreenPainter painter;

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
        // Frame numbers and their drawing times, for the viewer's latency reading.
        painter.animate({.counter = message.value("counter", false),
                         .scroll = message.value("scroll", false),
                         .still = message.value("still", false)},
                        [](std::uint32_t frame, std::int64_t unix_ms) {
                          write_line({{"type", "painted"}, {"frame", frame}, {"unix_ms", unix_ms}});
                        });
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
