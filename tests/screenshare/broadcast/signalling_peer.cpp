// The teacher's side of the broadcast signalling test: the five broadcast commands through the IPC dispatcher on
// the webrtcbin engine. One JSON object per line. Out: {"type":"reply","command":..,"reply":..} for each command,
// {"type":"event","name":..,"payload":..} for each event the commands emit and {"type":"log",..} for each log
// record from info up. In: {"command":..,"args":{..}} runs a command; {"type":"quit"} ends the program.

#include <iostream>

#include "commands/screenshare.h"
#include "ipc/dispatcher.h"
#include "platform/clock.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/system_clock.h"
#include "screenshare/broadcast/line_peer.h"

int main() {
  using namespace tovanta;
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  line_peer::install_line_log(*environment);
  auto clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  auto state = line_peer::make_broadcast_state(environment);
  if (!state) {
    std::cerr << "signalling peer: " << state.error() << std::endl;
    return 1;
  }
  ipc::ManagedStates states;
  (void)states.manage(*state);
  ipc::CommandRegistry commands;
  commands::register_broadcast_commands(commands);
  fakes::FakeAppHandle app;
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(line_peer::kOrigin)}});
  if (!dispatcher) {
    std::cerr << "signalling peer: " << dispatcher.error() << std::endl;
    return 1;
  }
  {
    line_peer::EventRelay events(app);
    line_peer::serve_lines(*dispatcher);
  }
  line_peer::run_command(*dispatcher, "screenshare_broadcast_reset_session", {{"sessionId", "room.1"}});
  runtime.shutdown();
  return 0;
}
