// The teacher's side of the broadcast signalling test: the five broadcast commands through the IPC dispatcher on
// the webrtcbin engine. One JSON object per line. Out: {"type":"reply","command":..,"reply":..} for each command,
// {"type":"event","name":..,"payload":..} for each event the commands emit and {"type":"log",..} for each log
// record from info up. In: {"command":..,"args":{..}} runs a command; {"type":"quit"} ends the program.

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/ipc/dispatcher.h"
#include "broadcast/line_peer.h"
#include "commands/screenshare.h"
#include "core/log.h"
#include "fakes/fake_shell.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/network_adapters.h"

namespace {

using namespace tovanta;
using namespace std::chrono_literals;

using line_peer::kOrigin;
using line_peer::LineSink;
using line_peer::run_command;
using line_peer::write_line;

}  // namespace

// The main thread runs the commands one by one while a second thread reports events; both print
// through write_line, whose lock keeps their lines whole. Startup errors go to stderr with exit
// code 1, so stdout carries only JSON lines.
int main() {
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  // Installed before the engine is created, so that log records from its startup are already
  // turned into lines.
  log::install(std::make_shared<LineSink>(log::make_console_sink(log::Style::never),
                                          log::parse_filter(environment->get(std::string(log::kFilterVariable)))),
               log::Level::info);
  auto clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  auto engine = platform::webrtc::make_gst_webrtc_engine();
  if (!engine) {
    std::cerr << "signalling peer: " << engine.error() << std::endl;
    return 1;
  }
  std::shared_ptr<const platform::NetworkAdapters> adapters = platform::make_network_adapters();
  auto state = std::make_shared<screenshare::ScreenShareState>(screenshare::broadcast::BroadcastServices{
      std::shared_ptr<platform::webrtc::Engine>(std::move(*engine)), environment, adapters});
  app::ManagedStates states;
  (void)states.manage(state);
  ipc::CommandRegistry commands;
  commands::register_broadcast_commands(commands);
  fakes::FakeAppHandle app;
  // The origin given here is the same one run_command puts into each request.
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(kOrigin)}});
  if (!dispatcher) {
    std::cerr << "signalling peer: " << dispatcher.error() << std::endl;
    return 1;
  }

  std::atomic<bool> running{true};
  // Polls the full list of emitted events and prints only those from index seen on: with seen at 2
  // and five events emitted, it prints 2, 3 and 4. A payload that doesn't parse is printed as
  // null.
  std::thread events([&] {
    std::size_t seen = 0;
    while (running) {
      const auto emitted = app.emitted();
      for (; seen < emitted.size(); ++seen) {
        auto payload = parse_json(emitted[seen].payload);
        write_line({{"type", "event"}, {"name", emitted[seen].name}, {"payload", payload ? *payload : Json()}});
      }
      std::this_thread::sleep_for(10ms);
    }
  });

  std::string line;
  while (std::getline(std::cin, line)) {
    auto message = parse_json(line);
    // Such a line is skipped without a reply. An object without a command still runs, with an
    // empty name, and gets one.
    if (!message || !message->is_object()) continue;
    if (message->value("type", "") == "quit") break;
    const auto command = message->value("command", "");
    // Blocks until the reply arrives or run_command gives up after 30 seconds, so replies keep the
    // order of the input.
    const auto reply = run_command(*dispatcher, command, message->value("args", Json::object()));
    write_line({{"type", "reply"}, {"command", command}, {"reply", reply}});
  }
  std::this_thread::sleep_for(100ms);  // the last events
  running = false;
  // The thread uses app and running by reference and must be joined before they go out of scope.
  events.join();
  // Runs after the join, so events from this reset are not printed, and before the shutdown of the
  // runtime the dispatcher was built on. Its reply is dropped.
  run_command(*dispatcher, "screenshare_broadcast_reset_session", {{"sessionId", "room.1"}});
  runtime.shutdown();
  return 0;
}
