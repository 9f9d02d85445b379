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

constexpr std::string_view kOrigin = "tovanta://localhost";

std::mutex output_mutex;

void write_line(const Json& value) {
  std::lock_guard lock(output_mutex);
  std::cout << value.dump() << std::endl;
}

// Records go to stderr as usual and, from info up, to stdout as {"type":"log",..} lines.
class LineSink final : public log::Sink {
 public:
  LineSink(std::shared_ptr<log::Sink> console, std::optional<log::Level> console_level)
      : console_(std::move(console)), console_level_(console_level) {}
  void write(const log::Record& record) override {
    if (record.level <= log::Level::info)
      write_line({{"type", "log"}, {"target", record.target}, {"message", record.message}});
    if (console_level_ && record.level <= *console_level_) console_->write(record);
  }

 private:
  std::shared_ptr<log::Sink> console_;
  std::optional<log::Level> console_level_;
};

std::string run_command(const ipc::Dispatcher& dispatcher, const std::string& command, Json args) {
  auto promise = std::make_shared<std::promise<ipc::Outcome>>();
  auto future = promise->get_future();
  ipc::IpcRequest request{command, std::move(args), {}, {"main", "main", std::string(kOrigin)}, {}};
  request.reply = ipc::ReplyHandle([promise](ipc::Outcome outcome) { promise->set_value(std::move(outcome)); });
  dispatcher.invoke(std::move(request));
  if (future.wait_for(30s) != std::future_status::ready) return "rejected: no reply";
  auto outcome = future.get();
  return outcome ? outcome->json_text() : "rejected: " + outcome.error();
}

}  // namespace

int main() {
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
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
  auto dispatcher = ipc::Dispatcher::create(commands, {runtime, app, states, {std::string(kOrigin)}});
  if (!dispatcher) {
    std::cerr << "signalling peer: " << dispatcher.error() << std::endl;
    return 1;
  }

  std::atomic<bool> running{true};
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
    if (!message || !message->is_object()) continue;
    if (message->value("type", "") == "quit") break;
    const auto command = message->value("command", "");
    const auto reply = run_command(*dispatcher, command, message->value("args", Json::object()));
    write_line({{"type", "reply"}, {"command", command}, {"reply", reply}});
  }
  std::this_thread::sleep_for(100ms);  // the last events
  running = false;
  events.join();
  run_command(*dispatcher, "screenshare_broadcast_reset_session", {{"sessionId", "room.1"}});
  runtime.shutdown();
  return 0;
}
