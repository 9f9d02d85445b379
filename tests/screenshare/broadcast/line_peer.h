#pragma once
// The line protocol of the teacher-side test peers driven by the browser tests: one JSON object per line on stdout
// (replies, events, log records from info up), commands run through the IPC dispatcher as the main page's.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "fakes/fake_shell.h"
#include "ipc/dispatcher.h"
#include "platform/environment.h"
#include "platform/linux/network_adapters.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/network_adapters.h"
#include "screenshare/screenshare_state.h"

namespace tovanta::line_peer {

inline constexpr std::string_view kOrigin = "tovanta://localhost";

inline void write_line(const Json& value) {
  static std::mutex output_mutex;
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

// The command's reply as JSON text, or "rejected: " and the error. A raw-body command gets bytes and headers.
inline std::string run_request(const ipc::Dispatcher& dispatcher, const std::string& command, ipc::Body body,
                               ipc::Headers headers = {}) {
  auto promise = std::make_shared<std::promise<ipc::Outcome>>();
  auto future = promise->get_future();
  ipc::IpcRequest request{command, std::move(body), std::move(headers), {"main", "main", std::string(kOrigin)}, {}};
  request.reply = ipc::ReplyHandle([promise](ipc::Outcome outcome) { promise->set_value(std::move(outcome)); });
  dispatcher.invoke(std::move(request));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "rejected: no reply";
  auto outcome = future.get();
  return outcome ? outcome->json_text() : "rejected: " + outcome.error();
}

inline std::string run_command(const ipc::Dispatcher& dispatcher, const std::string& command, Json args) {
  return run_request(dispatcher, command, std::move(args));
}

// Log records as lines, and on stderr at the level the environment asks for.
inline void install_line_log(const platform::Environment& environment) {
  log::install(std::make_shared<LineSink>(log::make_console_sink(log::Style::never),
                                          log::parse_filter(environment.get(std::string(log::kFilterVariable)))),
               log::Level::info);
}

// The screen-share state on the webrtcbin engine and the machine's adapters.
inline Result<std::shared_ptr<screenshare::ScreenShareState>> make_broadcast_state(
    std::shared_ptr<const platform::Environment> environment) {
  auto engine = platform::webrtc::make_gst_webrtc_engine();
  if (!engine) return fail(std::move(engine.error()));
  std::shared_ptr<const platform::NetworkAdapters> adapters = platform::make_network_adapters();
  return std::make_shared<screenshare::ScreenShareState>(screenshare::broadcast::BroadcastServices{
      std::shared_ptr<platform::webrtc::Engine>(std::move(*engine)), std::move(environment), std::move(adapters)});
}

// Writes every event the application emits as an {"type":"event",..} line until it is destroyed; the events of the
// last 100 ms are still written.
class EventRelay {
 public:
  explicit EventRelay(const fakes::FakeAppHandle& app)
      : thread_([this, &app] {
          std::size_t seen = 0;
          while (running_) {
            const auto emitted = app.emitted();
            for (; seen < emitted.size(); ++seen) {
              auto payload = parse_json(emitted[seen].payload);
              write_line({{"type", "event"}, {"name", emitted[seen].name}, {"payload", payload ? *payload : Json()}});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~EventRelay() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Reads message lines until {"type":"quit"} or the end of input. {"command":..,"args":..} runs through the
// dispatcher and is answered with a "reply" line; a message of another type goes to `other`, which returns whether
// it took it.
inline void serve_lines(const ipc::Dispatcher& dispatcher,
                        const std::function<bool(const std::string& type, const Json& message)>& other = {}) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto message = parse_json(line);
    if (!message || !message->is_object()) continue;
    const auto type = message->value("type", "");
    if (type == "quit") break;
    if (other && other(type, *message)) continue;
    const auto command = message->value("command", "");
    const auto reply = run_command(dispatcher, command, message->value("args", Json::object()));
    write_line({{"type", "reply"}, {"command", command}, {"reply", reply}});
  }
}

}  // namespace tovanta::line_peer
