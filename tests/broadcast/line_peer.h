#pragma once
// The line protocol of the teacher-side test peers driven by the browser tests: one JSON object per line on stdout
// (replies, events, log records from info up), commands run through the IPC dispatcher as the main page's.

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ipc/dispatcher.h"
#include "core/json.h"
#include "core/log.h"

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

// The command's reply as JSON text, or "rejected: " and the error.
inline std::string run_command(const ipc::Dispatcher& dispatcher, const std::string& command, Json args) {
  auto promise = std::make_shared<std::promise<ipc::Outcome>>();
  auto future = promise->get_future();
  ipc::IpcRequest request{command, std::move(args), {}, {"main", "main", std::string(kOrigin)}, {}};
  request.reply = ipc::ReplyHandle([promise](ipc::Outcome outcome) { promise->set_value(std::move(outcome)); });
  dispatcher.invoke(std::move(request));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "rejected: no reply";
  auto outcome = future.get();
  return outcome ? outcome->json_text() : "rejected: " + outcome.error();
}

}  // namespace tovanta::line_peer
