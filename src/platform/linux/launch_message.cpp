/*
 * Turns a launch into JSON text and back, with "args" and "cwd" as the keys both directions must
 * agree on.
 */
#include "platform/linux/launch_message.h"

#include <vector>

#include "core/json.h"

namespace tovanta::platform {

std::string encode_launch_message(const InstanceLaunch& launch) {
  return json_text(Json{{"args", launch.args}, {"cwd", launch.working_dir}});
}

std::optional<InstanceLaunch> decode_launch_message(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed) return std::nullopt;
  auto args = json::field<std::vector<std::string>>(*parsed, "args");
  auto cwd = json::field<std::string>(*parsed, "cwd");
  // Both fields are required; a launch with just one of them is dropped whole.
  if (!args || !cwd) return std::nullopt;
  return InstanceLaunch{std::move(*args), std::move(*cwd)};
}

}  // namespace tovanta::platform
