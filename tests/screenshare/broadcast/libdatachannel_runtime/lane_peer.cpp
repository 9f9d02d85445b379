// The teacher's side of the lane tests: the lane commands through the IPC dispatcher, the data-channel library on
// the webrtcbin engine, the machine's own adapters (so the lane binds to the preferred LAN address). The line
// protocol of line_peer.h, plus {"type":"raw","command":..,"headers":{..},"body":[bytes]} for a raw-body command.

#include <cstdio>
#include <iostream>

#include "commands/screenshare/libdatachannel_runtime.h"
#include "datachannel/library/library.h"
#include "datachannel/rtc_api.h"
#include "ipc/dispatcher.h"
#include "platform/linux/network_adapters.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/system_clock.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"
#include "screenshare/broadcast/line_peer.h"

namespace {

using namespace tovanta;

// A raw-body request from a {"type":"raw",..} line, answered with a reply line.
void run_raw(const ipc::Dispatcher& dispatcher, const Json& message) {
  const auto command = message.value("command", "");
  ipc::Headers headers;
  if (auto found = message.find("headers"); found != message.end() && found->is_object()) {
    for (auto it = found->begin(); it != found->end(); ++it) headers.emplace_back(it.key(), it->get<std::string>());
  }
  ipc::Bytes body;
  if (auto found = message.find("body"); found != message.end() && found->is_array()) {
    for (const auto& byte : *found) body.push_back(byte.get<std::uint8_t>());
  }
  const auto reply = line_peer::run_request(dispatcher, command, std::move(body), std::move(headers));
  line_peer::write_line({{"type", "reply"}, {"command", command}, {"reply", reply}});
}

}  // namespace

int main() {
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  line_peer::install_line_log(*environment);
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  auto engine = platform::webrtc::make_gst_webrtc_engine();
  if (!engine) {
    std::cerr << "lane peer: " << engine.error() << std::endl;
    return 1;
  }
  if (auto started = datachannel::library::start(std::move(*engine), nullptr); !started) {
    std::cerr << "lane peer: " << started.error() << std::endl;
    return 1;
  }
  std::shared_ptr<const platform::NetworkAdapters> adapters = platform::make_network_adapters();
  ipc::ManagedStates states;
  (void)states.manage(std::make_shared<screenshare::broadcast::LibdatachannelRuntimeCell>(
      screenshare::broadcast::LibdatachannelRuntimeServices{
          &datachannel::library_rtc_api(), environment, adapters, clock, {}, {}}));
  ipc::CommandRegistry commands;
  commands::register_lane_commands(commands);
  fakes::FakeAppHandle app;
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(line_peer::kOrigin)}});
  if (!dispatcher) {
    std::cerr << "lane peer: " << dispatcher.error() << std::endl;
    return 1;
  }
  line_peer::serve_lines(*dispatcher, [&](const std::string& type, const Json& message) {
    if (type != "raw") return false;
    run_raw(*dispatcher, message);
    return true;
  });
  runtime.shutdown();
  // The lanes' peers go with the library; their drop threads may still be running, so nothing is torn down after.
  datachannel::library::stop();
  std::cout.flush();
  std::_Exit(0);
}
