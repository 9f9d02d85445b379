// Moving content on the display for benchmarks whose sender is another program (the whole application): the
// ScreenPainter as a child program spoken to in JSON lines. In:
// {"type":"paint","counter":..,"scroll":..,"still":..,"cover":..,"picture":0xRRGGBB,"refresh":..} and {"type":"quit"}
// (or the end of input); out:
// {"type":"painted","frame":..,"unix_ms":..} for each frame drawn with the counter.
#include <iostream>
#include <mutex>
#include <string>

#include "core/json.h"
#include "screen_painter.h"

int main() {
  using tovanta::Json;
  tovanta::painting::ScreenPainter painter;
  std::mutex output;
  std::string line;
  while (std::getline(std::cin, line)) {
    const Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    const std::string type = message.value("type", "");
    if (type == "quit") break;
    if (type != "paint") continue;
    painter.animate(
        {.counter = message.value("counter", false),
         .scroll = message.value("scroll", false),
         .still = message.value("still", false),
         .cover = message.value("cover", false),
         .picture = message.value("picture", std::int64_t{-1}),
         .refresh = message.value("refresh", false)},
        [&output](std::uint32_t frame, std::int64_t unix_ms) {
          std::lock_guard lock(output);
          std::cout << Json{{"type", "painted"}, {"frame", frame}, {"unix_ms", unix_ms}}.dump() << std::endl;
        });
  }
  return 0;
}
