// The single-instance hand-over: any bytes on the socket, and any command line and folder a later start may have.
// The decoder must refuse or read them; what a start encodes must always decode, as its text decoded lossily.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/linux/launch_message.h"

using namespace tovanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto launch = platform::decode_launch_message(input)) {
    auto again = platform::decode_launch_message(platform::encode_launch_message(*launch));
    if (!again || again->args != launch->args || again->working_dir != launch->working_dir) __builtin_trap();
  }

  // The input as a launch: its first NUL-separated part is the folder, the rest are the arguments.
  platform::InstanceLaunch own;
  std::size_t start = 0;
  bool folder = true;
  for (;;) {
    const auto end = input.find('\0', start);
    const auto part = std::string(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (folder) {
      own.working_dir = part;
      folder = false;
    } else {
      own.args.push_back(part);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto decoded = platform::decode_launch_message(platform::encode_launch_message(own));
  if (!decoded || decoded->working_dir != text::utf8_lossy(own.working_dir) ||
      decoded->args.size() != own.args.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < own.args.size(); ++i) {
    if (decoded->args[i] != text::utf8_lossy(own.args[i])) __builtin_trap();
  }
  return 0;
}
