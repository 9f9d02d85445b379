// The sending side of the native file-transfer interop test: the seven native sender commands through the IPC
// dispatcher on the webrtcbin engine, driven by lines as the broadcast's test peer is. In:
// {"command":..,"args":{..}} runs a command; {"type":"quit"} ends the program. Out: one JSON object per line for
// each reply, event and log record from info up.

#include <iostream>

#include "commands/native_file_transfer.h"
#include "ipc/dispatcher.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/system_clock.h"
#include "screenshare/broadcast/line_peer.h"

int main() {
  using namespace tovanta;
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  line_peer::install_line_log(*environment);
  auto clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  auto engine = platform::webrtc::make_gst_webrtc_engine();
  if (!engine) {
    std::cerr << "sender peer: " << engine.error() << std::endl;
    return 1;
  }
  auto sessions = std::make_shared<file_transfer::native_rtc::NativeSenderSessions>();
  ipc::ManagedStates states;
  ipc::CommandRegistry commands;
  // The peer sends the files its driver names; no page stands behind it.
  commands::register_native_file_transfer_commands(
      commands, {std::shared_ptr<platform::webrtc::Engine>(std::move(*engine)), sessions},
      [](std::string_view, const std::vector<std::string>&) { return Status{}; });
  fakes::FakeAppHandle app;
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(line_peer::kOrigin)}});
  if (!dispatcher) {
    std::cerr << "sender peer: " << dispatcher.error() << std::endl;
    return 1;
  }
  {
    line_peer::EventRelay events(app);
    line_peer::serve_lines(*dispatcher);
  }
  runtime.shutdown();
  return 0;
}
